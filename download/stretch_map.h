#pragma once
// The stretches of a file that are held, merged as they grow, and what is missing between
// them.

#include <cstdint>
#include <vector>

#include "download/resume_record.h"

namespace vantrel {

class StretchMap {
 public:
  StretchMap() = default;
  // What a record says is on disk.
  explicit StretchMap(const ResumeRecord& record);

  void add(Stretch stretch);
  void clear() { stretches_.clear(); }
  const std::vector<Stretch>& stretches() const { return stretches_; }
  // Bytes held in all.
  std::uint64_t size() const;
  // The held bytes at the start of the file.
  std::uint64_t prefix() const;
  // The stretches of [0, total) that are not held, in order.
  std::vector<Stretch> missing(std::uint64_t total) const;
  // Writes the map into a record's `confirmed` and `beyond`.
  void fill(ResumeRecord& record) const;

 private:
  std::vector<Stretch> stretches_;  // in order, apart from each other
};

}  // namespace vantrel
