// The delegate's channel seam.
#include "app/app_delegate_channel.h"

namespace {
AppChannel standIn;
AppChannel* installed = nullptr;
}  // namespace

AppChannel& appChannel() { return installed ? *installed : standIn; }
void setAppChannel(AppChannel* channel) { installed = channel; }
