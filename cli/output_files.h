// output_files.h: the files the tool writes. Each is made under a
// temporary name in its folder and takes its own name only once it is
// whole, so that a run that is stopped or fails leaves no file cut short
// under a name a reader would trust; a signal that ends the run removes
// the temporary files first. Only regular files are written, and a file
// that is one of the run's inputs is never written over.
#ifndef PAGES_CLI_OUTPUT_FILES_H
#define PAGES_CLI_OUTPUT_FILES_H

#include <sys/types.h>

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace pages::cli {

// Which file a name is: its device and inode.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator<(const FileIdentity& o) const {
    return device != o.device ? device < o.device : inode < o.inode;
  }
  bool operator==(const FileIdentity& o) const {
    return device == o.device && inode == o.inode;
  }
};

// The identity of the file at path, links followed, or of an open
// descriptor; nullopt when there is none (a missing file).
std::optional<FileIdentity> IdentityOf(const std::string& path);
std::optional<FileIdentity> IdentityOfDescriptor(int fd);

// Sets up the table of temporary files for at most slots files at once.
// Called once, before any handler that calls RemoveTemporaryFiles() is
// installed and before any OutputFile is made; later calls do nothing.
void ReserveTemporaryFiles(size_t slots);

// Removes every temporary file of the table. Async-signal-safe: for a
// handler of a signal that ends the program.
void RemoveTemporaryFiles();

// A file on its way to its name in a folder: written under a temporary
// name there (".NAME.XXXXXX"), renamed to NAME by Commit().
class OutputFile {
 public:
  // Opens a new temporary file in the folder dir_fd (which stays open as
  // long as the OutputFile). name is one path component. Refused when
  // NAME is there and is not a regular file (a link, a directory, a pipe
  // or a device: nothing is opened that could block or lead elsewhere).
  // A file replaced keeps its mode; a new one gets 0666 less the umask.
  // Null with *error set (the reason, without the name) on failure.
  static std::unique_ptr<OutputFile> Create(int dir_fd, const std::string& name,
                                            std::string* error);
  // Removes the temporary file unless committed.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  int fd() const { return fd_; }
  // The identity the file under NAME had when this one was made, if any.
  const std::optional<FileIdentity>& replaced() const { return replaced_; }

  // Closes the file and gives it its name. False with *error set (the
  // temporary file removed) when closing or renaming fails.
  bool Commit(std::string* error);
  // Closes and removes the temporary file; the file under NAME, if any,
  // stays as it was.
  void Discard();

 private:
  OutputFile(int dir_fd, std::string name, std::string temporary, int fd,
             int slot);
  int dir_fd_;
  std::string name_;
  std::string temporary_;
  int fd_;
  int slot_;  // in the table of temporary files, or -1
  std::optional<FileIdentity> replaced_;
};

// The folder and name that writing to path (-o) replaces: path itself, or
// where its links lead. The folder is opened (O_PATH) into *dir_fd. False
// with *error set when the folder cannot be opened or path names a folder.
bool OpenOutputFolder(const std::string& path, int* dir_fd, std::string* name,
                      std::string* error);

// Finds inputs and outputs that are one file, so that the run never writes
// over one of its own inputs. Names are kept as the messages quote them.
class SameFileCheck {
 public:
  // Only inputs that might be outputs are kept (see KeepInputs).
  // An input: the name of the output it is, if it is one.
  std::optional<std::string> AddInput(const FileIdentity& identity,
                                      const std::string& name);
  // An output that replaces an existing file: the name of the input it
  // is, if it is one.
  std::optional<std::string> AddOutput(const FileIdentity& identity,
                                       const std::string& name);
  // Whether inputs are kept for outputs to come (many outputs, --output-dir)
  // or only compared with the outputs known (one output, -o); only inputs
  // on device are kept, since an output replaces a file in its own folder.
  void KeepInputs(dev_t device) {
    keep_inputs_ = true;
    device_ = device;
  }

 private:
  bool keep_inputs_ = false;
  dev_t device_ = 0;
  std::map<FileIdentity, std::string> inputs_;
  std::map<FileIdentity, std::string> outputs_;
};

}  // namespace pages::cli

#endif  // PAGES_CLI_OUTPUT_FILES_H
