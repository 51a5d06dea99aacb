// Reading the data records of a full real array ahead of the record reader
// (readahead.cpp), shared with realread.cpp; not part of the public headers.
#pragma once

#include <cstdint>

#include "recfile/recfile.h"

namespace korvast::har::detail {

// After the reader has taken a range record and a data record whose values
// are one run of the array (the writers' layout), TReadAhead predicts the
// records that follow (the next blocks of the same shape, each a range
// record of the same length and a data record of the next run) and reads
// many of them with one call of the system: the values of each data record
// straight into their place, the bytes between them into a scratch area.
// Each record is then checked as the reader would (every marker, the ranges,
// the length, KREC) and its values tested in place. At the first record that
// differs from the prediction, or that did not arrive whole, it stops: the
// values read beyond the records checked are zeroed again, and F is put at
// that record's start for the reader to carry on. It reads only into values
// that nothing has written yet, so zeroing them undoes the speculation.
class TReadAhead {
 public:
  TReadAhead(TLaheyFile& F, TFileFlavour Flavour, float* Data, const std::int64_t (&Size)[8]);
  ~TReadAhead();
  TReadAhead(const TReadAhead&) = delete;
  TReadAhead& operator=(const TReadAhead&) = delete;

  // Lo, Hi: the block just read, from a range record of no more than its
  // head; its values are one run of the array that ends at offset Fresh of
  // Data, past which nothing has been written. KREC: its data record's (not
  // 1). Reads the records that follow as predicted; Bad counts the values
  // replaced, Fresh moves past the values read. True when one of them had
  // KREC 1 (the array's last record): the reader stops there too.
  bool Follow(const std::int64_t (&Lo)[8], const std::int64_t (&Hi)[8], std::int32_t KREC, std::int64_t& Fresh,
              std::int64_t& Bad);

  // Pairs of records (a range record and a data record) read in the first
  // batch and again after a record that differed; each batch that is read
  // whole doubles the next, up to the most pieces one call takes and
  // MaxBatchBytes. A batch that stops early is followed by one of twice the
  // pairs it got through (at least FirstPairs), so that a file whose layout
  // keeps changing is read at most a few times over. A batch's values are
  // tested right after the call, while most of them are still in the cache.
  static constexpr std::int64_t FirstPairs = 8;
  static constexpr std::int64_t MaxBatchBytes = std::int64_t{512} << 10;

 private:
  struct TPair;
  bool Reserve(std::int64_t Pairs);  // room for a batch of Pairs pairs
  bool NextBlock(std::int64_t (&Lo)[8], std::int64_t (&Hi)[8]) const;
  // One batch of at most Want pairs after the block Lo, Hi (which become
  // the last block taken): Planned pairs predicted, the count taken
  // returned. Done as Follow's result.
  std::int64_t Batch(std::int64_t Want, std::int64_t (&Lo)[8], std::int64_t (&Hi)[8], std::int64_t& Fresh,
                     std::int64_t& Bad, std::int64_t& Planned, bool& Done);
  bool Sound(std::int64_t I, std::int64_t Planned, std::int32_t& KREC) const;  // pair I as the reader would take it

  TLaheyFile& f_;
  TFileFlavour flavour_;
  float* data_;
  std::int64_t size_[8];
  int k_ = 0;             // the dimension the blocks advance along
  std::int64_t w_ = 0;    // indices of dimension k_ in a block (the last of a run may hold fewer)
  std::int64_t pk_ = 0;   // values per index of dimension k_
  std::int64_t want_ = FirstPairs;  // pairs of the next batch
  int maxPairs_ = 0;      // pairs one call can take
  // Scratch: the bytes between the values, the pieces of a call and the
  // predicted pairs, for cap_ pairs.
  void* block_ = nullptr;
  std::int64_t blockSize_ = 0;
  std::int64_t cap_ = 0;
  std::uint8_t* gaps_ = nullptr;
  TPieceOut* pieces_ = nullptr;
  TPair* pairs_ = nullptr;
};

}  // namespace korvast::har::detail
