// Status words.
#include "contacts/friend_status.h"

#include "ui/shared_alerts.h"

// Maps a status digit to its localized label; 1 and 2 share one label, and 4, for example, gives
// an empty string.
std::string friendStatusText(int32_t status) {
  switch (status) {
    case 0: return ui::localizedText("Offline");
    case 1:
    case 2: return ui::localizedText("Mobile Network");
    case 3: return ui::localizedText("WIFI Network");
    case 5: return ui::localizedFormat("PC %@", ui::localizedText("Online"));
    default: return {};
  }
}
