// file_stream.h: a file on disk as the member stream the reader service
// reads, for the reader's own tools.
#ifndef PAGES_XMLREADER_TOOLS_FILE_STREAM_H
#define PAGES_XMLREADER_TOOLS_FILE_STREAM_H

#include <sys/types.h>

#include <cstdint>
#include <cstdio>

#include "pages_abi.h"

namespace pages::xmlreader::tools {

struct FileStream {
  HostObject object;
  FILE* file;
};

inline int32_t FileClose(HostObject*) { return 0; }
inline int32_t FileRead(HostObject* o, void* buffer, uint32_t size,
                        uint32_t* got) {
  FILE* f = reinterpret_cast<FileStream*>(o)->file;
  *got = static_cast<uint32_t>(std::fread(buffer, 1, size, f));
  return std::ferror(f) ? -1 : 0;
}
inline int32_t FileSeek(HostObject* o, uint16_t origin, int64_t offset) {
  const int whence = origin == kHostSeekStart     ? SEEK_SET
                     : origin == kHostSeekCurrent ? SEEK_CUR
                                                  : SEEK_END;
  return fseeko(reinterpret_cast<FileStream*>(o)->file, offset, whence) == 0
             ? 0
             : -1;
}
inline int32_t FileTell(HostObject* o, uint64_t* position) {
  const off_t p = ftello(reinterpret_cast<FileStream*>(o)->file);
  if (p < 0) return -1;
  *position = static_cast<uint64_t>(p);
  return 0;
}

// The file at path opened for reading; file is null when it cannot be.
inline FileStream OpenFileStream(const char* path) {
  return FileStream{{{&FileClose, &FileRead, nullptr, &FileSeek, &FileTell,
                      nullptr, nullptr}},
                    std::fopen(path, "rb")};
}

}  // namespace pages::xmlreader::tools

#endif  // PAGES_XMLREADER_TOOLS_FILE_STREAM_H
