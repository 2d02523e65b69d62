// Wiring of the reply readers to the settings store.
#include "http/app_settings.h"

#include "store/preference.h"

namespace {

// "myIDX" and "sip_%@" through Preference, which keeps the password element in the secure store.
class PreferenceReplySettings final : public ReplySettings {
 public:
  int32_t myIDX() override { return static_cast<int32_t>(Preference::readInt("myIDX")); }
  void writeSipAccount(const std::string& key, const std::vector<std::string>& fields) override {
    Preference::writeArrayWithVal(key, nlohmann::json(fields));
  }
};

}  // namespace

ReplySettings& appReplySettings() {
  static PreferenceReplySettings settings;
  return settings;
}
