#include "core/zip/verify.h"

#include <archive.h>
#include <archive_entry.h>
#include <libdeflate.h>
#include <locale.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

namespace zelvane::zip {
namespace {

constexpr std::size_t kRead = 256u << 10;

std::string ErrorOf(archive* a) {
  const char* text = archive_error_string(a);
  return text != nullptr ? text : "unreadable";
}

struct Shared {
  Shared(const std::string& p, const std::string& pw, const std::vector<WrittenEntry>& e)
      : path(p), password(pw), expected(e) {}
  const std::string& path;
  const std::string& password;
  const std::vector<WrittenEntry>& expected;
  std::unique_ptr<std::atomic<bool>[]> claimed;  // an entry's data is read by the reader that claims it first
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::size_t problemAt = SIZE_MAX;  // the first problem in archive order wins
  std::string problem;

  void Report(std::size_t index, std::string text) {
    std::lock_guard lock(mutex);
    if (index < problemAt) {
      problemAt = index;
      problem = std::move(text);
    }
  }
};

// One reader: walks the whole central directory and reads the data of the
// entries it claims.
void Read(Shared& s, const std::function<bool()>& stopped) {
  // Names as they are stored: UTF-8 names unchanged, others byte for byte.
  struct Utf8 {
    locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    locale_t before = utf8 != static_cast<locale_t>(nullptr) ? ::uselocale(utf8) : static_cast<locale_t>(nullptr);
    ~Utf8() {
      if (utf8 == static_cast<locale_t>(nullptr)) return;
      ::uselocale(before);
      ::freelocale(utf8);
    }
  } charset;
  archive* a = archive_read_new();
  if (a == nullptr) {
    s.Report(0, "out of memory");
    return;
  }
  struct Free {
    archive* a;
    ~Free() { archive_read_free(a); }
  } freeLater{a};
  archive_read_support_format_zip_seekable(a);
  if (!s.password.empty()) archive_read_add_passphrase(a, s.password.c_str());
  if (archive_read_open_filename(a, s.path.c_str(), kRead) != ARCHIVE_OK) {
    s.Report(0, "cannot open: " + ErrorOf(a));
    return;
  }
  std::size_t index = 0;
  for (;; ++index) {
    if (s.stop || (stopped && stopped())) {
      s.stop = true;
      return;
    }
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(a, &entry);
    if (r == ARCHIVE_EOF) break;
    if (index >= s.expected.size()) {
      s.Report(index, "unexpected entry");
      return;
    }
    const WrittenEntry& want = s.expected[index];
    if (r < ARCHIVE_WARN) {
      s.Report(index, want.name + ": " + ErrorOf(a));
      return;
    }
    const char* name = archive_entry_pathname(entry);
    std::string got = name != nullptr ? name : "";
    if (want.directory && !got.empty() && got.back() != '/') got += '/';
    if (got != want.name) {
      s.Report(index, want.name + ": found as \"" + got + "\"");
      return;
    }
    // A reader busy with a large entry is overtaken by the other, which
    // claims the entries after it as it passes; skipped data costs a seek.
    if (s.claimed[index].exchange(true)) continue;
    if (want.encrypted != (archive_entry_is_data_encrypted(entry) != 0)) {
      s.Report(index, want.name + ": " + (want.encrypted ? "not encrypted" : "encrypted"));
      return;
    }
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
    for (;;) {
      // libarchive's own buffer, without a copy.
      const void* data = nullptr;
      std::size_t n = 0;
      la_int64_t at = 0;
      const int got = archive_read_data_block(a, &data, &n, &at);
      if (got == ARCHIVE_EOF) break;
      if (got != ARCHIVE_OK || at != static_cast<la_int64_t>(size)) {  // a bad CRC comes as a warning
        s.Report(index, want.name + ": " + (got != ARCHIVE_OK ? ErrorOf(a) : "data out of order"));
        return;
      }
      if (n == 0) continue;  // libarchive ends with an empty block (and libdeflate_crc32 takes NULL as "start over")
      crc = static_cast<std::uint32_t>(libdeflate_crc32(crc, data, n));
      size += n;
      if (s.stop || (stopped && (size & ((8u << 20) - 1)) < n && stopped())) {
        s.stop = true;
        return;
      }
    }
    if (size != want.size || crc != want.crc) {
      s.Report(index, want.name + ": read back " + std::to_string(size) + " bytes, CRC " + std::to_string(crc) +
                          "; written " + std::to_string(want.size) + " bytes, CRC " + std::to_string(want.crc));
      return;
    }
  }
  if (index != s.expected.size())
    s.Report(index, "the archive lists " + std::to_string(index) + " entries instead of " +
                        std::to_string(s.expected.size()));
}

}  // namespace

Verification VerifyArchive(const std::string& path, const std::string& password,
                           const std::vector<WrittenEntry>& expected, const std::function<bool()>& stopped,
                           unsigned threads) {
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  Shared s(path, password, expected);
  s.claimed = std::make_unique<std::atomic<bool>[]>(expected.size() + 1);
  std::vector<std::thread> helpers;
  std::atomic<unsigned> running{threads - 1};
  for (unsigned t = 1; t < threads; ++t)
    helpers.emplace_back([&s, &running] {
      Read(s, nullptr);
      --running;
    });
  Read(s, stopped);
  while (running > 0) {  // still answering the owner while the others finish
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!s.stop && stopped && stopped()) s.stop = true;
  }
  for (auto& h : helpers) h.join();
  Verification v;
  v.stopped = s.stop && s.problem.empty();
  v.ok = !s.stop && s.problem.empty();
  v.problem = s.problem;
  return v;
}

}  // namespace zelvane::zip
