// The record beside a partial file, as a crash, a full disk or another program may leave
// it: whatever it holds, a record that is read is one the writer could have written, and
// writing it again gives the same record back.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "download/resume_record.h"
#include "fuzz/fuzz_input.h"

namespace {

// Where the record goes between reads; gone when the run ends. In memory where the system
// offers it: a record is written durably, and syncs there cost nothing.
struct ScratchFolder {
  ScratchFolder() {
    const std::filesystem::path memory = "/dev/shm";
    const std::filesystem::path base = std::filesystem::is_directory(memory) ? memory : std::filesystem::temp_directory_path();
    std::string name = (base / "vantrel-fuzz-record-XXXXXX").string();
    FUZZ_CHECK(::mkdtemp(name.data()) != nullptr);
    path = name;
  }
  ~ScratchFolder() { std::filesystem::remove_all(path); }
  std::filesystem::path path;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantrel;
  static const ScratchFolder folder;
  const std::filesystem::path path = folder.path / "f.part.resume";
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                static_cast<std::streamsize>(size));

  const std::optional<ResumeRecord> record = ReadResumeRecord(path);
  if (!record) return 0;
  FUZZ_CHECK(!record->totalLength || *record->totalLength >= record->confirmed);
  FUZZ_CHECK(WriteResumeRecord(path, *record));
  FUZZ_CHECK(ReadResumeRecord(path) == record);
  return 0;
}
