/*
 * Writes each output under a temporary name and renames it into place, so its final name shows
 * either the old file or the whole new one. Create enters the temporary name in a table of slots
 * before opening it; Commit renames and Discard unlinks, and both free the slot.
 * RemoveTemporaryFiles walks the same table from a signal handler, so ReserveTemporaryFiles has to
 * come first. OpenOutputFolder follows a path's links to the folder and name that Create takes.
 * SameFileCheck matches inputs and outputs by device and inode.
 */
#include "cli/output_files.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>

namespace pages::cli {

// Any failure of stat gives nullopt, not just a missing file. An inode number is unique only
// within its device, hence the pair.
std::optional<FileIdentity> IdentityOf(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{st.st_dev, st.st_ino};
}

std::optional<FileIdentity> IdentityOfDescriptor(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return std::nullopt;
  return FileIdentity{st.st_dev, st.st_ino};
}

// ---------------------------------------------------------------------------
// The table of temporary files

namespace {

// A slot is free (0), being filled (1) or names a temporary file that may
// exist (2). A signal handler reads only slots in state 2, whose name and
// folder were written before the state was.
struct TemporarySlot {
  std::atomic<int> state{0};
  // Borrowed, not owned: it has to stay open while the slot is in state 2, because the handler
  // passes it to unlinkat.
  int dir_fd = -1;
  char name[NAME_MAX + 1] = {};
};
static_assert(std::atomic<int>::is_always_lock_free,
              "the signal handler reads the slots' states");

std::atomic<TemporarySlot*> g_slots{nullptr};
std::atomic<size_t> g_slot_count{0};

// Claims the first free slot by swapping 0 for 1, so two threads cannot fill the same one. Returns
// its index, or -1 without a table, for a name that is too long or when all slots are taken.
int RegisterTemporary(int dir_fd, const std::string& name) {
  TemporarySlot* slots = g_slots.load();
  const size_t count = g_slot_count.load();
  if (slots == nullptr || name.size() > NAME_MAX) return -1;
  for (size_t i = 0; i < count; ++i) {
    int expected = 0;
    if (!slots[i].state.compare_exchange_strong(expected, 1)) continue;
    slots[i].dir_fd = dir_fd;
    // The extra byte is the terminating NUL; the longest name accepted, NAME_MAX bytes, just fills
    // the array.
    std::memcpy(slots[i].name, name.c_str(), name.size() + 1);
    slots[i].state.store(2);
    return static_cast<int>(i);
  }
  return -1;  // more files at once than reserved: not removed on a signal
}

// Accepts the -1 of a file that got no slot, so callers need not check.
void ForgetTemporary(int slot) {
  if (slot >= 0) g_slots.load()[slot].state.store(0);
}

// Six letters or digits, different for every file of every run.
std::string RandomSuffix() {
  static constexpr char kChars[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char bytes[6];
  // GRND_NONBLOCK makes the call fail rather than wait for the entropy pool; a short result takes
  // the fallback too.
  if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) !=
      static_cast<ssize_t>(sizeof bytes)) {
    // No randomness yet (early boot): the clock and a counter, with
    // O_EXCL and retries to settle any clash.
    static std::atomic<unsigned> counter{0};
    // The process id separates runs that start together, the counter separates calls within one
    // run.
    unsigned long long v =
        static_cast<unsigned long long>(
            std::chrono::steady_clock::now().time_since_epoch().count()) ^
        (static_cast<unsigned long long>(getpid()) << 20) ^ (counter++ * 7919u);
    for (unsigned char& b : bytes) {
      b = static_cast<unsigned char>(v);
      v = v * 6364136223846793005ull + 1442695040888963407ull;
    }
  }
  std::string out;
  // sizeof counts the closing NUL, so the divisor is 62: byte 200 gives 200 - 186 = 14, the letter
  // o.
  for (const unsigned char b : bytes) out += kChars[b % (sizeof kChars - 1)];
  return out;
}

}  // namespace

void ReserveTemporaryFiles(size_t slots) {
  if (g_slots.load() != nullptr || slots == 0) return;
  // The pointer is stored before the count, so a handler running in between sees a table of zero
  // slots.
  g_slots.store(new TemporarySlot[slots]);  // for the whole run
  g_slot_count.store(slots);
}

void RemoveTemporaryFiles() {
  TemporarySlot* slots = g_slots.load();
  const size_t count = g_slot_count.load();
  if (slots == nullptr) return;
  for (size_t i = 0; i < count; ++i) {
    // The file may not exist yet or may already be renamed; unlinkat then fails and the result is
    // ignored.
    if (slots[i].state.load() == 2) unlinkat(slots[i].dir_fd, slots[i].name, 0);
  }
}

// ---------------------------------------------------------------------------
// Output files

OutputFile::OutputFile(int dir_fd, std::string name, std::string temporary,
                       int fd, int slot)
    : dir_fd_(dir_fd),
      name_(std::move(name)),
      temporary_(std::move(temporary)),
      fd_(fd),
      slot_(slot) {}

std::unique_ptr<OutputFile> OutputFile::Create(int dir_fd,
                                               const std::string& name,
                                               std::string* error) {
  struct stat st;
  std::optional<FileIdentity> replaced;
  mode_t mode = 0;
  if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(st.st_mode)) {
      *error = std::strerror(EISDIR);
      return nullptr;
    }
    if (S_ISLNK(st.st_mode)) {
      *error = "it is a symbolic link, which is not followed";
      return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
      *error = "it is not a regular file";
      return nullptr;
    }
    replaced = FileIdentity{st.st_dev, st.st_ino};
    // The permission bits together with set-user-ID, set-group-ID and sticky.
    mode = st.st_mode & 07777;
  } else if (errno != ENOENT) {
    *error = std::strerror(errno);
    return nullptr;
  }
  // "." NAME "." XXXXXX within a name's 255 bytes.
  const std::string base = name.substr(0, NAME_MAX - 8);
  for (int attempt = 0; attempt < 100; ++attempt) {
    // A name of 255 bytes is cut to 247, and 1 + 247 + 1 + 6 is 255 again.
    const std::string temporary = "." + base + "." + RandomSuffix();
    // In the table before it exists: a signal from now on removes it.
    const int slot = RegisterTemporary(dir_fd, temporary);
    // O_EXCL makes an existing file or link of this name fail with EEXIST instead of being opened.
    const int fd =
        openat(dir_fd, temporary.c_str(),
               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      const int e = errno;
      // Frees the slot before a retry, which registers its new name afresh; otherwise each clash
      // would use up one slot.
      ForgetTemporary(slot);
      if (e == EEXIST) continue;
      *error = std::strerror(e);
      return nullptr;
    }
    // fchmod is not subject to the umask, so the old mode is carried over exactly.
    if (replaced) {
      const int ignored = fchmod(fd, mode);  // best effort, as cp does
      (void)ignored;
    }
    std::unique_ptr<OutputFile> file(
        new OutputFile(dir_fd, name, temporary, fd, slot));
    file->replaced_ = replaced;
    return file;
  }
  *error = std::strerror(EEXIST);
  return nullptr;
}

OutputFile::~OutputFile() { Discard(); }

bool OutputFile::Commit(std::string* error) {
  if (fd_ < 0) {
    *error = "the file was discarded";
    return false;
  }
  const int fd = fd_;
  // Cleared before anything can fail, so the destructor's Discard does nothing after Commit, and a
  // second Commit is refused.
  fd_ = -1;
  // close can report a write error that was delayed, so the rename happens only if it succeeds.
  // Both names are in one folder, which lets rename replace the old file in one step.
  if (close(fd) != 0 ||
      renameat(dir_fd_, temporary_.c_str(), dir_fd_, name_.c_str()) != 0) {
    *error = std::strerror(errno);
    unlinkat(dir_fd_, temporary_.c_str(), 0);
    ForgetTemporary(slot_);
    slot_ = -1;
    return false;
  }
  // Only after the rename: until then a signal still has to find the temporary name in the table.
  ForgetTemporary(slot_);
  slot_ = -1;
  return true;
}

void OutputFile::Discard() {
  // A negative descriptor means committed or discarded already, so repeated calls are harmless.
  if (fd_ < 0) return;
  close(fd_);
  fd_ = -1;
  unlinkat(dir_fd_, temporary_.c_str(), 0);
  ForgetTemporary(slot_);
  slot_ = -1;
}

bool OpenOutputFolder(const std::string& path, int* dir_fd, std::string* name,
                      std::string* error) {
  // Where the links lead: the file they name is replaced, they stay.
  std::string p = path;
  for (int links = 0;; ++links) {
    struct stat st;
    // A path that does not exist ends the loop as well, so a dangling link leads to the name it
    // points at, which can then be created.
    if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    if (links == 40) {
      *error = std::strerror(ELOOP);
      return false;
    }
    std::string target(static_cast<size_t>(PATH_MAX), '\0');
    const ssize_t n = readlink(p.c_str(), target.data(), target.size());
    // readlink does not report truncation; a result that fills the buffer may be cut and is
    // refused.
    if (n < 0 || static_cast<size_t>(n) >= target.size()) {
      *error = std::strerror(n < 0 ? errno : ENAMETOOLONG);
      return false;
    }
    target.resize(static_cast<size_t>(n));
    // A relative target is resolved from the link's own folder: out/a.txt pointing to b.txt
    // becomes out/b.txt, while an absolute target replaces the whole path.
    const size_t slash = p.rfind('/');
    p = target[0] == '/' || slash == std::string::npos
            ? target
            : p.substr(0, slash + 1) + target;
  }
  const size_t slash = p.rfind('/');
  // "a.txt" gives ".", "/a.txt" gives "/" and "d/a.txt" gives "d".
  const std::string folder = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : p.substr(0, slash);
  *name = slash == std::string::npos ? p : p.substr(slash + 1);
  // A path ending in a slash, such as "out/", leaves an empty name.
  if (name->empty() || *name == "." || *name == "..") {
    *error = std::strerror(EISDIR);
    return false;
  }
  *dir_fd = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (*dir_fd < 0) {
    *error = std::strerror(errno);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Inputs that are outputs

std::optional<std::string> SameFileCheck::AddInput(const FileIdentity& identity,
                                                   const std::string& name) {
  // A clash is found by whichever side is added second, so without KeepInputs the outputs have to
  // be added before the inputs.
  const auto out = outputs_.find(identity);
  if (out != outputs_.end()) return out->second;
  if (keep_inputs_ && identity.device == device_)
    inputs_.emplace(identity, name);
  return std::nullopt;
}

std::optional<std::string> SameFileCheck::AddOutput(
    const FileIdentity& identity, const std::string& name) {
  const auto in = inputs_.find(identity);
  if (in != inputs_.end()) return in->second;
  // emplace keeps the first name when the same output is added again.
  outputs_.emplace(identity, name);
  return std::nullopt;
}

}  // namespace pages::cli
