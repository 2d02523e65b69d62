// Codec support for G.711, which is always built into the media engine: answered without the
// registry so that payload checks work before the engine starts.
#include "kwvoip/media/codec_library.h"

#include <strings.h>

int ms_codec_library_supported(const char* encoding) {
  if (encoding == nullptr) return 0;
  if (strcasecmp(encoding, "PCMU") == 0 || strcasecmp(encoding, "PCMA") == 0) return 1;
  return 0;
}
