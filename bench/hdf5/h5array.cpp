// The HDF5 side of the benchmark table of scripts/bench.sh: the same
// 4096 x 4096 array of 4-byte reals as the header array files, in one
// contiguous HDF5 dataset, read and written with the HDF5 C library.
//
//   h5array make FILE      writes the dataset "1MAR" (values as table_bench's)
//   h5array read FILE      reads it into fresh memory
//   h5array copy IN OUT    reads it and writes it to a new file
#include <hdf5.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr hsize_t Side = 4096;
constexpr hsize_t NValues = Side * Side;

[[noreturn]] void Die(const std::string& What) {
  std::fprintf(stderr, "h5array: %s\n", What.c_str());
  std::exit(2);
}

void Write(const std::string& Path, const float* Values) {
  const hid_t File = H5Fcreate(Path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
  if (File < 0) Die("cannot create " + Path);
  const hsize_t Dims[2] = {Side, Side};
  const hid_t Space = H5Screate_simple(2, Dims, nullptr);
  const hid_t Set = H5Dcreate2(File, "1MAR", H5T_IEEE_F32LE, Space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  if (Set < 0 || H5Dwrite(Set, H5T_NATIVE_FLOAT, H5S_ALL, H5S_ALL, H5P_DEFAULT, Values) < 0)
    Die("cannot write " + Path);
  H5Dclose(Set);
  H5Sclose(Space);
  if (H5Fclose(File) < 0) Die("cannot close " + Path);
}

// The values in fresh memory, as a reader into memory gets them.
float* Read(const std::string& Path) {
  const hid_t File = H5Fopen(Path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  if (File < 0) Die("cannot open " + Path);
  const hid_t Set = H5Dopen2(File, "1MAR", H5P_DEFAULT);
  auto* Values = static_cast<float*>(std::malloc(NValues * sizeof(float)));
  if (Set < 0 || Values == nullptr || H5Dread(Set, H5T_NATIVE_FLOAT, H5S_ALL, H5S_ALL, H5P_DEFAULT, Values) < 0)
    Die("cannot read " + Path);
  H5Dclose(Set);
  H5Fclose(File);
  return Values;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> A(argv + 1, argv + argc);
  if (A.size() == 2 && A[0] == "make") {
    std::vector<float> V(NValues);
    for (hsize_t i = 0; i < NValues; ++i) V[i] = static_cast<float>(i % 997) * 0.25f + 1.0f;
    Write(A[1], V.data());
  } else if (A.size() == 2 && A[0] == "read") {
    float* V = Read(A[1]);
    std::printf("%.3f\n", static_cast<double>(V[0]) + static_cast<double>(V[NValues - 1]));
    std::free(V);
  } else if (A.size() == 3 && A[0] == "copy") {
    float* V = Read(A[1]);
    Write(A[2], V);
    std::free(V);
  } else {
    Die("usage: h5array make FILE | read FILE | copy IN OUT");
  }
  return 0;
}
