! Reads a header array file in the new framing (a 4-byte length before and
! after every record, which is gfortran's own sequential unformatted layout)
! with nothing but the compiler's unformatted I/O: string headers are read and
! dropped, real arrays in full storage are read into memory. Prints the number
! of values read and their sum, for the benchmark table of scripts/bench.sh.
!
!   readhar FILE
program readhar
  implicit none
  character(len=4096) :: fname
  character(len=4) :: hname, pad
  character(len=2) :: htype
  character(len=4) :: storage
  character(len=70) :: desc
  integer :: ios, nints, nstr, lenstr, krec, nall, nhere, ndim, i, seen
  integer :: dims(7), lohi(14), stride(7)
  integer(8) :: nvals, off, cnt, total
  real, allocatable :: arr(:)
  double precision :: sum

  call get_command_argument(1, fname)
  open(10, file=trim(fname), form='unformatted', access='sequential', status='old', action='read')
  total = 0
  sum = 0d0
  do
    read(10, iostat=ios) hname
    if (ios /= 0) exit
    read(10) pad, htype, storage, desc, nints
    if (htype == '1C') then
      backspace(10)
      read(10) pad, htype, storage, desc, nints, nstr, lenstr
      seen = 0
      do while (seen < nstr)
        read(10) pad, krec, nall, nhere
        seen = seen + nhere
      end do
    else if ((htype == 'RE' .or. htype == 'RL') .and. storage == 'FULL') then
      if (htype == 'RE') read(10)      ! the set labels: none in this file
      read(10) pad, krec, ndim, dims
      nvals = product(int(dims, 8))
      allocate(arr(nvals))
      stride(1) = 1
      do i = 2, 7
        stride(i) = stride(i - 1) * dims(i - 1)
      end do
      do
        read(10) pad, krec, lohi
        off = 1
        cnt = 1
        do i = 1, 7
          off = off + int(lohi(2 * i - 1) - 1, 8) * stride(i)
          cnt = cnt * (lohi(2 * i) - lohi(2 * i - 1) + 1)
        end do
        read(10) pad, krec, arr(off:off + cnt - 1)
        if (krec == 1) exit
      end do
      total = total + nvals
      sum = sum + dble(arr(1)) + dble(arr(nvals))
      deallocate(arr)
    else
      print '(a)', 'readhar: header ' // hname // ' of a kind this program does not read'
      stop 1
    end if
  end do
  close(10)
  print '(i0, 1x, f0.3)', total, sum
end program readhar
