// output_target.cc: where the tool's output goes.
#include "cli/output_target.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli/output_names.h"
#include "host/quote.h"

namespace pages::cli {

namespace {

std::string Quoted(const std::string& path) { return host::QuotedName(path); }

// Every list and every input known now, as inputs of same_files; the two
// names of the first clash, if any.
std::optional<std::string> AddKnownInputs(
    const host::InputList& inputs,
    const std::vector<std::pair<int, std::string>>& lists,
    SameFileCheck& same_files) {
  // Holds the first clash only; later inputs are then skipped.
  std::optional<std::string> clash;
  for (const auto& [fd, name] : lists) {
    // Lists are identified through their open descriptors, so the file compared is the one being
    // read, even if its name has since moved.
    if (const auto id = IdentityOfDescriptor(fd); id && !clash) {
      const std::string phrase = name == "-"
                                     ? std::string("standard input")
                                     : "the list of documents " + Quoted(name);
      if (const auto out = same_files.AddInput(*id, phrase))
        clash = *out + " and " + phrase;
    }
  }
  // Entries that are neither documents nor standard input get no identity and are passed over.
  inputs.ForEachKnown([&](const host::InputEntry& entry, bool) {
    if (clash) return;
    std::optional<FileIdentity> id;
    if (entry.kind == host::InputEntry::Kind::kDocument)
      id = IdentityOf(entry.path);
    if (entry.kind == host::InputEntry::Kind::kStandardInput)
      id = IdentityOfDescriptor(STDIN_FILENO);
    // An input that cannot be examined is left out of the comparison and is not reported here.
    if (!id) return;
    if (const auto out = same_files.AddInput(*id, InputPhrase(entry)))
      clash = *out + " and " + InputPhrase(entry);
  });
  return clash;
}

int OpenOutputDirectory(const Options& options, const host::InputList& inputs,
                        const std::vector<std::pair<int, std::string>>& lists,
                        SameFileCheck& same_files, OutputTarget* target) {
  // An existing path is accepted whatever it is; the open below with O_DIRECTORY turns away
  // anything but a directory. Only the last component is created, so a missing parent is an error.
  if (mkdir(options.output_dir.c_str(), 0777) != 0 && errno != EEXIST) {
    std::fprintf(stderr, "pagesfilter: cannot make the directory %s: %s\n",
                 Quoted(options.output_dir).c_str(), std::strerror(errno));
    return kExitSomeFailed;
  }
  target->dir_fd =
      open(options.output_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (target->dir_fd < 0) {
    std::fprintf(stderr, "pagesfilter: cannot use the directory %s: %s\n",
                 Quoted(options.output_dir).c_str(), std::strerror(errno));
    return kExitSomeFailed;
  }
  struct stat dir_stat;
  // Has to precede AddKnownInputs: inputs are stored only once KeepInputs has been called, and the
  // outputs below are compared with those stored.
  if (fstat(target->dir_fd, &dir_stat) == 0)
    same_files.KeepInputs(dir_stat.st_dev);
  if (const auto clash = AddKnownInputs(inputs, lists, same_files))
    return RefuseClash(*clash);
  // The names the documents known now will have, when no list comes
  // before them to take names first.
  OutputNames preview(options.format);
  std::optional<std::string> clash;
  inputs.ForEachKnown([&](const host::InputEntry& entry, bool after_list) {
    // Entries after a list are skipped because the list's documents may take names first, which
    // would change the numbers given to these.
    if (clash || after_list || entry.kind == host::InputEntry::Kind::kProblem)
      return;
    const std::string name = preview.Assign(entry);
    struct stat st;
    // Only an existing regular file can be replaced, so a missing name or another kind of file is
    // no clash here.
    if (fstatat(target->dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode))
      return;
    const std::string phrase =
        "the output " + Quoted(options.output_dir + "/" + name);
    if (const auto in =
            same_files.AddOutput(FileIdentity{st.st_dev, st.st_ino}, phrase))
      clash = phrase + " and " + *in;
  });
  if (clash) return RefuseClash(*clash);
  return 0;
}

int OpenOutputFile(const Options& options, const host::InputList& inputs,
                   const std::vector<std::pair<int, std::string>>& lists,
                   SameFileCheck& same_files, OutputTarget* target) {
  target->output_name = Quoted(options.output_file);
  // Points into target->output_name, which must stay unchanged while the messages below use it.
  const char* output_name = target->output_name.c_str();
  std::string name, error;
  if (!OpenOutputFolder(options.output_file, &target->out_dir_fd, &name,
                        &error)) {
    std::fprintf(stderr, "pagesfilter: cannot write %s: %s\n", output_name,
                 error.c_str());
    return kExitSomeFailed;
  }
  struct stat st;
  bool device = false;
  if (fstatat(target->out_dir_fd, name.c_str(), &st, 0) == 0) {
    // Added before the inputs, since KeepInputs is not called for a single output and inputs are
    // then only compared with outputs already known.
    same_files.AddOutput(FileIdentity{st.st_dev, st.st_ino},
                         "the output " + target->output_name);
    // A character device (/dev/null, a terminal) is written where it is,
    // as every tool writes it: it has no folder to hold a temporary file.
    device = S_ISCHR(st.st_mode);
  }
  // Checked before anything is opened for writing, so a refused run leaves no temporary file.
  if (const auto clash = AddKnownInputs(inputs, lists, same_files))
    return RefuseClash(*clash);
  if (device) {
    // O_NOCTTY keeps a terminal from becoming the controlling one, and O_NONBLOCK keeps the open
    // from waiting on the device.
    const int fd = openat(target->out_dir_fd, name.c_str(),
                          O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    target->out_fd = fd;
    struct stat opened;
    // Checks the type again on the open descriptor, as the name may lead elsewhere since fstatat,
    // then clears O_NONBLOCK so that writes wait instead of failing with EAGAIN.
    if (fd < 0 || fstat(fd, &opened) != 0 || !S_ISCHR(opened.st_mode) ||
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
      std::fprintf(stderr, "pagesfilter: cannot write %s: %s\n", output_name,
                   fd < 0 ? std::strerror(errno) : "it is not a device");
      return kExitSomeFailed;
    }
    return 0;
  }
  // One output needs one slot; without the table Create would still work, but a signal would leave
  // the temporary file behind.
  ReserveTemporaryFiles(1);
  target->out_file = OutputFile::Create(target->out_dir_fd, name, &error);
  if (!target->out_file) {
    std::fprintf(stderr, "pagesfilter: cannot write %s: %s\n", output_name,
                 error.c_str());
    return kExitSomeFailed;
  }
  // The descriptor still belongs to out_file, whose Commit or Discard closes it; it must not be
  // closed through out_fd as well.
  target->out_fd = target->out_file->fd();
  return 0;
}

}  // namespace

std::string InputPhrase(const host::InputEntry& entry) {
  return entry.kind == host::InputEntry::Kind::kStandardInput
             ? std::string("standard input")
             : "the input " + Quoted(entry.path);
}

// clash holds both phrases already joined by "and", and the returned status, 2, is passed up as
// the result of OpenOutputTarget.
int RefuseClash(const std::string& clash) {
  std::fprintf(stderr, "pagesfilter: %s are one file; it is not written over\n",
               clash.c_str());
  return kExitUsage;
}

// Returns 0 to go on, otherwise the exit status, with the message already printed. A directory
// takes precedence over a file; with neither, target and same_files are left untouched.
int OpenOutputTarget(const Options& options, const host::InputList& inputs,
                     const std::vector<std::pair<int, std::string>>& lists,
                     SameFileCheck& same_files, OutputTarget* target) {
  if (!options.output_dir.empty())
    return OpenOutputDirectory(options, inputs, lists, same_files, target);
  if (!options.output_file.empty())
    return OpenOutputFile(options, inputs, lists, same_files, target);
  return 0;
}

}  // namespace pages::cli
