// A picture file of any bytes handed to the QR reader: a code's text, nothing, or "cannot read
// this picture"; never a crash.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "contacts/qr_code.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string path = (std::filesystem::temp_directory_path() / "zuna-qr-fuzz-XXXXXX").string();
  const int fd = ::mkstemp(path.data());
  if (fd < 0) return 0;
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  const qrcode::ReadResult r = qrcode::readPicture(path);
  std::filesystem::remove(path);
  if (!r.error.empty() && (r.text || r.error != qrcode::kUnreadablePicture)) std::abort();
  return 0;
}
