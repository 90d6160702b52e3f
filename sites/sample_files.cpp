/*
 * Defines the sample files the sites serve: a fixed list of special files and an unbounded family
 * of generated files named by number. FindSampleFile resolves an id against both, and SharedFiles
 * picks a user's list. FillFileContent produces any byte range of a file's content from StableHash
 * of its id, so content needs no storage and a range request always matches a full read.
 */
#include "sites/sample_files.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>

namespace vantrel::sites {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

// Mixes a 64-bit value so that nearby inputs give unrelated outputs; it drives sizes, formats,
// hashes and content.
std::uint64_t SplitMix64(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

// The eight bytes of a file's block, lowest first.
std::array<unsigned char, 8> BlockBytes(std::uint64_t seed, std::uint64_t block) {
  const std::uint64_t word = SplitMix64(seed + block);
  using Bytes = std::array<unsigned char, 8>;
  // Both paths give the bytes lowest first, so file content is the same on any platform.
  if constexpr (std::endian::native == std::endian::little) return std::bit_cast<Bytes>(word);
  Bytes bytes;
  for (std::size_t i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(word >> (8 * i));
  return bytes;
}

const std::vector<SampleFile>& SpecialFiles() {
  using enum FileBehaviour;
  // Built once on first use. Its order matters, because "joe" takes the first four entries.
  static const std::vector<SampleFile> files = {
      {"plain", "report-2024.pdf", 123457, kPlain},
      {"chinese", "年度报告（终稿）.doc", 65537, kPlain},
      {"redirect", "moved report.pdf", 54321, kRedirect},
      {"cookie", "members-only.zip", 40000, kNeedsCookie},
      {"cut", "resumable.iso", 3 * kMiB, kCutOnce},
      {"loop", "loop.bin", 1000, kRedirectLoop},
      {"refresh", "refreshed.txt", 4096, kMetaRefresh},
      {"dotdot", "../../x", 100, kPlain},
      {"rooted", "/etc/passwd", 100, kPlain},
      {"backslash", "a\\b", 100, kPlain},
      {"control", "bell\x07" "esc\x1b" "soh\x01.txt", 100, kPlain},
      {"dots", "..", 100, kPlain},
      {"big50m", "big-50m.bin", 50 * kMiB, kPlain},
      {"big100m", "big-100m.bin", 100 * kMiB, kPlain},
      {"big1g", "big-1g.bin", 1024 * kMiB, kPlain},
      {"flaky", "flaky-line.iso", 8 * kMiB, kDropsThrice},
      {"slow", "slow-line.zip", 64 * kMiB, kSlow},
      {"capped", "capped-line.iso", 16 * kMiB, kSlow},
  };
  return files;
}

std::optional<std::uint64_t> GeneratedNumber(std::string_view id) {
  // At most nine digits and no leading zero, so each number has exactly one id: "007" and "0" find
  // no file.
  if (id.empty() || id.size() > 9 || id.front() == '0') return std::nullopt;
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(id.data(), id.data() + id.size(), number);
  if (error != std::errc() || end != id.data() + id.size()) return std::nullopt;
  return number;
}

std::vector<SampleFile> GeneratedRun(std::uint64_t first, std::uint64_t count, std::uint64_t step) {
  std::vector<SampleFile> files;
  files.reserve(count);
  for (std::uint64_t k = 0; k < count; ++k) files.push_back(GeneratedFile(first + k * step));
  return files;
}

}  // namespace

std::uint64_t StableHash(std::string_view text) {
  std::uint64_t hash = 0xCBF29CE484222325ULL;  // FNV-1a
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001B3ULL;
  }
  return SplitMix64(hash);
}

SampleFile GeneratedFile(std::uint64_t number) {
  static constexpr std::array<const char*, 8> kFormats = {"doc", "pdf", "txt", "zip",
                                                          "rar", "xls", "ppt", "mp3"};
  const std::uint64_t mix = SplitMix64(number);
  const std::string digits = std::to_string(number);
  const std::string format = kFormats[mix % kFormats.size()];
  SampleFile file;
  file.id = digits;
  // Even numbers get an ASCII name and odd ones a Chinese name, so both kinds turn up among hits.
  file.name = (number % 2 == 0 ? "sample-" : "样本文件") + digits + "." + format;
  // Sizes run from 512 bytes up to 2 MiB plus 511.
  file.size = 512 + (mix >> 8) % (2 * kMiB);
  return file;
}

std::optional<SampleFile> FindSampleFile(std::string_view id) {
  // Special ids are checked first; none of them is all digits, so none can hide a generated file.
  for (const SampleFile& file : SpecialFiles()) {
    if (file.id == id) return file;
  }
  if (const auto number = GeneratedNumber(id)) return GeneratedFile(*number);
  return std::nullopt;
}

std::vector<SampleFile> SharedFiles(std::string_view user) {
  if (user == "nobody") return {};
  if (user == "special") return SpecialFiles();
  if (user == "many") return GeneratedRun(200000, 2000, 1);
  if (user == "joe") {
    // The first four special files: plain, chinese, redirect and cookie.
    std::vector<SampleFile> files(SpecialFiles().begin(), SpecialFiles().begin() + 4);
    files.push_back(GeneratedFile(100002));
    files.push_back(GeneratedFile(100003));
    return files;
  }
  if (user == "张三") {
    std::vector<SampleFile> files = GeneratedRun(300001, 3, 2);
    files.insert(files.begin(), *FindSampleFile("chinese"));
    return files;
  }
  const std::uint64_t hash = StableHash(user);
  // Any other user shares 3 to 8 consecutive generated files, starting at a number chosen by the
  // name's hash.
  return GeneratedRun(1000000 + hash % 100000000, 3 + hash % 6, 1);
}

void FillFileContent(std::string_view id, std::uint64_t offset, char* out, std::size_t length) {
  const std::uint64_t seed = StableHash(id);
  // Content byte k of a file is byte k % 8 of block k / 8. A read of length 10 at offset 13 takes
  // bytes 5 to 7 of block 1, then bytes 0 to 6 of block 2.
  std::uint64_t block = offset / 8;
  // A start inside a block takes that block's tail.
  if (const std::size_t skip = offset % 8; skip != 0 && length > 0) {
    const auto bytes = BlockBytes(seed, block++);
    const std::size_t take = std::min(length, 8 - skip);
    std::memcpy(out, bytes.data() + skip, take);
    out += take;
    length -= take;
  }
  // Whole blocks are a fixed-size copy, which the compiler makes one store: the sample
  // server feeds gigabytes through here while the download benchmark measures the client.
  for (; length >= 8; out += 8, length -= 8) {
    const auto bytes = BlockBytes(seed, block++);
    std::memcpy(out, bytes.data(), 8);
  }
  if (length > 0) std::memcpy(out, BlockBytes(seed, block).data(), length);
}

}  // namespace vantrel::sites
