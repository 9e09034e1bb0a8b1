#include "core/zip/verify.h"

#include <archive.h>
#include <archive_entry.h>
#include <libdeflate.h>
#include <locale.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace zelvane::zip {
namespace {

constexpr std::size_t kRead = 256u << 10;

struct Shared {
  Shared(const std::string& p, const std::string& pw, const std::vector<WrittenEntry>& e)
      : path(p), password(pw), expected(e) {}
  const std::string& path;
  const std::string& password;
  const std::vector<WrittenEntry>& expected;
  std::vector<unsigned> owner;  // which reader checks each entry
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
// entries that are its own.
void Read(Shared& s, unsigned self, const std::function<bool()>& stopped) {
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
    s.Report(0, std::string("cannot open: ") + archive_error_string(a));
    return;
  }
  std::vector<char> buffer(kRead);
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
      s.Report(index, want.name + ": " + archive_error_string(a));
      return;
    }
    const char* name = archive_entry_pathname(entry);
    std::string got = name != nullptr ? name : "";
    if (want.directory && !got.empty() && got.back() != '/') got += '/';
    if (got != want.name) {
      s.Report(index, want.name + ": found as \"" + got + "\"");
      return;
    }
    if (s.owner[index] != self) continue;  // the next header skips its data
    if (want.encrypted != (archive_entry_is_data_encrypted(entry) != 0)) {
      s.Report(index, want.name + ": " + (want.encrypted ? "not encrypted" : "encrypted"));
      return;
    }
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
    for (;;) {
      const la_ssize_t n = archive_read_data(a, buffer.data(), buffer.size());
      if (n < 0) {
        s.Report(index, want.name + ": " + archive_error_string(a));
        return;
      }
      if (n == 0) break;
      crc = static_cast<std::uint32_t>(libdeflate_crc32(crc, buffer.data(), static_cast<std::size_t>(n)));
      size += static_cast<std::uint64_t>(n);
      if (s.stop || (stopped && (size & ((8u << 20) - 1)) < static_cast<std::uint64_t>(n) && stopped())) {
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
  // Each entry goes to the reader with the fewest bytes so far.
  std::vector<std::uint64_t> load(threads, 0);
  s.owner.reserve(expected.size());
  for (const WrittenEntry& e : expected) {
    unsigned best = 0;
    for (unsigned t = 1; t < threads; ++t)
      if (load[t] < load[best]) best = t;
    load[best] += e.size + 4096;
    s.owner.push_back(best);
  }
  std::vector<std::thread> helpers;
  std::atomic<unsigned> running{threads - 1};
  for (unsigned t = 1; t < threads; ++t)
    helpers.emplace_back([&s, &running, t] {
      Read(s, t, nullptr);
      --running;
    });
  Read(s, 0, stopped);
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
