/*
 * Wraps the POSIX and standard-library services the library builds on: a waitable event, a
 * restartable thread, a temporary file tied to its object's lifetime, and queries about memory,
 * processors and time. The file class offers two kinds of access: ReadAt and WriteAt take an
 * explicit offset, while Read, Write and Seek share the position pos_. Failures are reported
 * through return values, and the machine queries fall back to a second source or a plain default
 * where they can.
 */
#include "core/platform.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <sched.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace zelvaro {

// ---- TZVEvent --------------------------------------------------------------------------

void TZVEvent::SetEvent() {
  {
    // The flag changes under the mutex, so a waiter cannot test it, miss this change and then go
    // to sleep.
    std::lock_guard<std::mutex> lk(m_);
    signaled_ = true;
  }
  // An automatic event lets a single waiter through, so waking one is enough; a manual one stays
  // set for all of them.
  if (manual_) cv_.notify_all();
  else cv_.notify_one();
}

void TZVEvent::ResetEvent() {
  std::lock_guard<std::mutex> lk(m_);
  signaled_ = false;
}

bool TZVEvent::IsSet() {
  std::lock_guard<std::mutex> lk(m_);
  return signaled_;
}

// A negative timeout waits without limit and zero only polls. The predicate absorbs spurious
// wakeups and lets a call return at once when the event is already set.
bool TZVEvent::WaitFor(int64_t timeoutMs) {
  std::unique_lock<std::mutex> lk(m_);
  auto ready = [this] { return signaled_; };
  if (timeoutMs < 0) cv_.wait(lk, ready);
  else if (!cv_.wait_for(lk, std::chrono::milliseconds(timeoutMs), ready)) return false;
  // Cleared under the same lock that saw it set, so one signal releases one waiter. Two SetEvent
  // calls before a wait still count as one.
  if (!manual_) signaled_ = false;
  return true;
}

// ---- TZVThread -------------------------------------------------------------------------

TZVThread::~TZVThread() {
  Terminate();
  // The body uses this object, so the join must finish before the members go away; a body that
  // does not return blocks here.
  WaitFor();
}

void TZVThread::Start(std::function<void(TZVThread&)> body) {
  // Joins the previous run first, because assigning to a std::thread that is still joinable ends
  // the process.
  WaitFor();
  terminated_.store(false);
  // Set before the thread exists: a very short body could otherwise store false first and leave
  // the flag stuck at true.
  running_.store(true);
  t_ = std::thread([this, body = std::move(body)] {
    body(*this);
    running_.store(false);
  });
}

void TZVThread::WaitFor() {
  // A thread cannot join itself, so a call from inside the body returns at once.
  if (t_.joinable() && t_.get_id() != std::this_thread::get_id()) t_.join();
}

// ---- TZVTempFile -----------------------------------------------------------------------

std::string IncludeTrailingPathDelimiter(const std::string& dir) {
  // An empty name stays empty; adding a slash would turn it into the root directory.
  if (dir.empty() || dir.back() == '/') return dir;
  return dir + '/';
}

std::string SystemTempDir() {
  const char* env = std::getenv("TMPDIR");
  // A TMPDIR that is set but empty counts as unset.
  std::string dir = (env && *env) ? env : "/tmp";
  return IncludeTrailingPathDelimiter(dir);
}

std::unique_ptr<TZVTempFile> TZVTempFile::Create(const std::string& dir, const std::string& descriptor) {
  std::string folder = IncludeTrailingPathDelimiter(dir.empty() ? SystemTempDir() : dir);
  static std::mutex rngLock;
  static std::mt19937 rng{std::random_device{}()};
  for (int attempt = 0; attempt < 100; ++attempt) {
    uint32_t r;
    {
      // The generator is shared by all callers and is not thread-safe, so each draw takes the
      // lock.
      std::lock_guard<std::mutex> lk(rngLock);
      r = std::uniform_int_distribution<uint32_t>(0, 0x7FFFFFFE)(rng);
    }
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08X", r);
    std::string name = folder + descriptor + "-" + hex + ".tmp";
    // O_EXCL makes the test for an existing name and the creation one step, so two processes
    // cannot end up sharing a file. Mode 0600 limits access to the owner, and O_CLOEXEC keeps the
    // descriptor out of programs started later.
    int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return std::unique_ptr<TZVTempFile>(new TZVTempFile(fd, name));
    // Only a name collision is worth another draw; a missing folder or denied access would fail
    // the same way again.
    if (errno != EEXIST) return nullptr;
  }
  return nullptr;
}

TZVTempFile::~TZVTempFile() {
  ::close(fd_);
  ::unlink(name_.c_str());
}

// Transfers the whole count or returns false, looping over short reads. Reaching the end of the
// file early is a failure too, with the buffer partly filled. pos_ is not touched.
bool TZVTempFile::ReadAt(int64_t offset, void* buffer, int64_t count) {
  auto* p = static_cast<uint8_t*>(buffer);
  while (count > 0) {
    ssize_t n = ::pread(fd_, p, static_cast<size_t>(count), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    offset += n;
    count -= n;
  }
  return true;
}

bool TZVTempFile::WriteAt(int64_t offset, const void* buffer, int64_t count) {
  auto* p = static_cast<const uint8_t*>(buffer);
  while (count > 0) {
    ssize_t n = ::pwrite(fd_, p, static_cast<size_t>(count), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    offset += n;
    count -= n;
  }
  return true;
}

// Makes one transfer and may return less than count. End of file and an error both give 0, and
// pos_ advances only by what was read.
int64_t TZVTempFile::Read(void* buffer, int64_t count) {
  if (count <= 0) return 0;
  ssize_t n;
  do n = ::pread(fd_, buffer, static_cast<size_t>(count), pos_);
  while (n < 0 && errno == EINTR);
  if (n <= 0) return 0;
  pos_ += n;
  return n;
}

int64_t TZVTempFile::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  ssize_t n;
  do n = ::pwrite(fd_, buffer, static_cast<size_t>(count), pos_);
  while (n < 0 && errno == EINTR);
  if (n <= 0) return 0;
  pos_ += n;
  return n;
}

int64_t TZVTempFile::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? pos_ : Size();
  int64_t np = base + offset;
  // A negative target is refused with pos_ unchanged, but a position beyond the end is accepted.
  // In a 100-byte file, -10 from the end gives 90.
  if (np < 0) return -1;
  pos_ = np;
  return pos_;
}

int64_t TZVTempFile::Size() {
  struct stat st{};
  if (::fstat(fd_, &st) != 0) return 0;
  return st.st_size;
}

bool TZVTempFile::SetSize(int64_t newSize) {
  return newSize >= 0 && ::ftruncate(fd_, newSize) == 0;
}

bool TZVTempFile::Reserve(int64_t size) {
  if (size < 0 || !SetSize(size)) return false;
  if (size == 0) return true;
  // Claims the disk blocks now, so a full disk shows up here and not in a later write. The error
  // comes back as the return value, not in errno.
  int rc = ::posix_fallocate(fd_, 0, size);
  // Filesystems without fallocate support still hold the sparse size; writes may fail later
  // and are reported by WriteAt.
  return rc == 0 || rc == EOPNOTSUPP || rc == EINVAL;
}

// ---- Machine facts ---------------------------------------------------------------------

bool IsRegularFile(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

uint64_t PhysicalMemory() {
  long pages = ::sysconf(_SC_PHYS_PAGES);
  long size = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || size <= 0) return 0;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(size);
}

uint64_t AvailablePhysicalMemory() {
  std::ifstream in("/proc/meminfo");
  std::string key;
  uint64_t value = 0;
  std::string unit;
  while (in >> key >> value) {
    // Drops the rest of the line, such as " kB", so the next key starts on a fresh line. The
    // values are in KiB, hence the factor 1024.
    std::getline(in, unit);
    if (key == "MemAvailable:") return value * 1024;
  }
  long pages = ::sysconf(_SC_AVPHYS_PAGES);
  long size = ::sysconf(_SC_PAGESIZE);
  return pages > 0 && size > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(size) : 0;
}

int32_t LogicalProcessors() {
  cpu_set_t set;
  // Counts the CPUs this thread may run on, not those installed: a process pinned to 4 of 16 gets
  // 4.
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? static_cast<int32_t>(n) : 1;
}

namespace {
bool ReadIntFile(const std::string& path, long& out) {
  std::ifstream in(path);
  return static_cast<bool>(in >> out);
}

// Parses a CPU list such as "0-3,8,10-11" into indexes (bounded).
std::set<int> ParseCpuList(const std::string& text) {
  std::set<int> cpus;
  size_t i = 0;
  while (i < text.size() && cpus.size() < 65536) {
    size_t end = text.find(',', i);
    if (end == std::string::npos) end = text.size();
    std::string part = text.substr(i, end - i);
    int a = -1, b = -1;
    // The range form is tried first, since a plain "%d" would also accept "0-3" and read just 0. A
    // reversed range such as "4-2" adds nothing.
    if (std::sscanf(part.c_str(), "%d-%d", &a, &b) == 2) {
      for (int c = a; c <= b && c - a < 65536; ++c) cpus.insert(c);
    } else if (std::sscanf(part.c_str(), "%d", &a) == 1) {
      cpus.insert(a);
    }
    i = end + 1;
  }
  return cpus;
}
}  // namespace

int32_t ProcessorCores(const std::string& sysCpuDir) {
  std::string online;
  {
    std::ifstream in(sysCpuDir + "/online");
    std::getline(in, online);
  }
  std::set<int> cpus = ParseCpuList(online);
  // Hardware threads of one core share a pair and collapse in the set. The package is part of the
  // key because core numbers repeat between packages: two packages with one two-thread core each
  // list four CPUs but give 2.
  std::set<std::pair<long, long>> cores;
  for (int cpu : cpus) {
    std::string base = sysCpuDir + "/cpu" + std::to_string(cpu) + "/topology/";
    long pkg = 0, core = 0;
    if (!ReadIntFile(base + "core_id", core)) continue;
    if (!ReadIntFile(base + "physical_package_id", pkg)) pkg = 0;
    cores.insert({pkg, core});
  }
  // Without readable topology files, the number of logical processors stands in.
  if (cores.empty()) return LogicalProcessors();
  return static_cast<int32_t>(cores.size());
}

uint64_t TickCount64() {
  using namespace std::chrono;
  // The steady clock ignores changes to the system time, but its starting point is arbitrary, so
  // only differences between two calls carry meaning.
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace zelvaro
