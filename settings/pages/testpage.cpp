// The developer page.
#include "settings/pages/testpage.h"

#include <iostream>
#include <mutex>

#include "channel/dq_socket.h"
#include "platform/config.h"
#include "platform/log.h"
#include "store/preference.h"

namespace {

// Shows a fixed list of stored preferences and switches the signalling server. A tap on a segment
// reaches indexChanged, which stores the choice, disconnects, stores the host from hostOfChoice,
// logs in again and refreshes the labels. The disconnect and login go through the hooks of
// gChannel where set, otherwise to the shared DQSocket.
constexpr const char* kTestTag = "testpage";
// The displayed keys, in the page's order.
constexpr const char* kShownKeys[] = {"myNickname", "myUsername", "myIDX", "iso", "newTovoServerIP",
                                      "myLocalPhpServerHex", "myPassword", "myLocalSTUNServer", "mySipAddress"};

// Weak, so this global does not keep a closed page alive; loaded() then returns null.
std::weak_ptr<testpage> gLoaded;
std::mutex gChannelMu;
testpage::Channel gChannel;

// A configured "host:port" is stored as the host alone, as start-up stores it.
std::string hostAlone(std::string host) {
  // Only a single colon is taken as a port separator: "host:5060" becomes "host", while an IPv6
  // address such as "fe80::1" has a second colon and stays whole.
  if (auto colon = host.find(':'); colon != std::string::npos && host.find(':', colon + 1) == std::string::npos) {
    host.resize(colon);
  }
  return host;
}

}  // namespace

void testpage::setChannel(Channel channel) {
  std::lock_guard lock(gChannelMu);
  gChannel = std::move(channel);
}

std::optional<std::string> testpage::hostOfChoice(int choice) {
  auto config = platform::Config::current();
  switch (choice) {
    case 0: {
      const std::string iso = Preference::readStringWithDefault("iso", "");
      // The match is exact, so a missing or differently written iso selects the international
      // host.
      const bool china = iso == "cn" || iso == "chn";
      return hostAlone(china ? config->signallingHostChina() : config->signallingHostInternational());
    }
    case 1: return hostAlone(config->debugSignalServer1());
    case 2: return hostAlone(config->debugSignalServer2());
    default: return std::nullopt;
  }
}

testpage::testpage() = default;

std::shared_ptr<testpage> testpage::loaded() { return gLoaded.lock(); }

void testpage::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  setTitle("Test Page");
  // shared_from_this needs a page already owned by a shared_ptr, so a testpage must be created
  // with make_shared or the like.
  gLoaded = std::static_pointer_cast<testpage>(shared_from_this());
  auto v = view();
  v->setBackgroundColor(ui::Color::white());
  double y = 80;
  for (const char* key : kShownKeys) {
    auto caption = std::make_shared<ui::Label>(ui::Rect(10, y, 150, 24));
    caption->setText(key);
    v->addSubview(caption);
    auto value = std::make_shared<ui::Label>(ui::Rect(160, y, v->bounds().width() - 170, 24));
    value->setAccessibilityIdentifier(std::string("debug.") + key);
    v->addSubview(value);
    labels_.emplace_back(key, value);
    y += 28;
  }
  segmentControl_ = std::make_shared<ui::SegmentedControl>(std::vector<std::string>{"Normal", "Server 1", "Server 2"});
  segmentControl_->setAccessibilityIdentifier("server");
  segmentControl_->setFrame(ui::Rect(10, y + 10, v->bounds().width() - 20, 30));
  segmentControl_->addTarget(ui::ControlEvent::ValueChanged, [this](ui::Control&) { indexChanged(*segmentControl_); });
  v->addSubview(segmentControl_);
}

void testpage::viewWillAppear(bool animated) {
  ui::ViewController::viewWillAppear(animated);
  reloadLabels();
}

void testpage::viewDidAppear(bool animated) {
  ui::ViewController::viewDidAppear(animated);
  ZLOGI(kTestTag) << "testPageLoaded";
}

ui::Label* testpage::label(const std::string& key) {
  for (auto& [k, l] : labels_) {
    if (k == key) return l.get();
  }
  return nullptr;
}

void testpage::reloadLabels() {
  ZLOGI(kTestTag) << "reloadLabels";
  // Before viewDidLoad there is no control to fill.
  if (!segmentControl_) return;
  segmentControl_->setSelectedSegmentIndex(static_cast<int>(Preference::readIntWithDefault("newTCPServerSwitch", 0)));
  for (auto& [key, l] : labels_) {
    // This value is stored as an integer, so it is read as one and converted.
    if (key == "myIDX") {
      l->setText(std::to_string(Preference::readIntWithDefault("myIDX", 0)));
    } else if (key == "myPassword") {
      // Never the password itself: a fixed mask when one is stored.
      l->setText(Preference::readStringWithDefault("myPassword", "").empty() ? "" : "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022");
    } else {
      l->setText(Preference::readStringWithDefault(key, ""));
    }
  }
}

void testpage::indexChanged(ui::SegmentedControl& control) {
  const int index = control.selectedSegmentIndex();
  Preference::writeIntWithVal("newTCPServerSwitch", index);
  Channel channel;
  {
    std::lock_guard lock(gChannelMu);
    // The hooks are copied under the lock and called after it is released, so a hook may call
    // setChannel without deadlock.
    channel = gChannel;
  }
  // The old connection is closed before the stored host changes, and the login comes after, so
  // that it reads the new host.
  if (channel.disconnect) {
    channel.disconnect();
  } else {
    DQSocket::getTCPScoket().disconnect();
  }
  // An index outside 0 to 2 gives no host: the stored servers stay, but the reconnect still
  // happens.
  if (auto host = hostOfChoice(index)) {
    Preference::writeStringWithVal("newTovoServerIP", *host);
    // The login reads its server from "TovoServerIP": the reconnect goes where the next start
    // would go.
    Preference::writeStringWithVal("TovoServerIP", *host);
    ZLOGI(kTestTag) << "signalling server choice " << index << ": " << *host;
  }
  if (channel.login) {
    channel.login();
  } else {
    DQSocket::getTCPScoket().login();
  }
  // Brings the newly stored newTovoServerIP onto the page.
  reloadLabels();
}
