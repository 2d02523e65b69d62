// The trusted roots of the Socket.IO client: the HTTP client's CA file setting.
#include <string>

#include "platform/config.h"

namespace video::socketio {

std::string configuredCaFile() { return platform::Config::current()->httpCaFile(); }

}  // namespace video::socketio
