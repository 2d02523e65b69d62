// A recording signalling client and a recording view for the mesh and broadcast rooms, shared by
// their tests and their fuzz target.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ui/view.h"
#include "video/room_common.h"

namespace roomtest {

// What the room asked of its signalling client.
struct SignallingRecord {
  // Set by the test's signalling factory and not by the client below, so it stays empty when the
  // room never asks for a client.
  std::string url;
  // The test's to set: connectToServer only counts the call and never turns this on.
  bool connected = false;
  int connects = 0;
  int disconnects = 0;
  std::vector<std::string> joins;  // "mesh <room>" or "broadcast <room>"
  std::vector<nlohmann::json> sent;  // {msgType, targetEasyrtcid, msgData}
};

// Carries out nothing and only notes each request. The record is shared with the test, which can
// therefore still read it after the room has destroyed its client.
class RecordingSignalling : public ARDRoomSignalling {
 public:
  explicit RecordingSignalling(std::shared_ptr<SignallingRecord> record) : r_(std::move(record)) {}
  bool connected() const override { return r_->connected; }
  void connectToServer() override { ++r_->connects; }
  void joinRoom(const std::string& room) override { r_->joins.push_back("mesh " + room); }
  void joinBroadcastRoom(const std::string& room) override { r_->joins.push_back("broadcast " + room); }
  void createEasyRTCCmdTargetIDXData(const std::string& type, const std::string& target,
                                     const nlohmann::json& data) override {
    // Three pairs that each start with a string make a JSON object, so tests look the fields up by
    // name.
    r_->sent.push_back({{"msgType", type}, {"targetEasyrtcid", target}, {"msgData", data}});
  }
  void disconnect() override { ++r_->disconnects; }
  // Leaves no trace in the record, so a test can't tell whether the room called it.
  void forgetRoom() override {}

 private:
  std::shared_ptr<SignallingRecord> r_;
};

// What the room did to its view; pictures are counted by video view index.
class RecordingView : public ARDRoomView {
 public:
  explicit RecordingView(bool broadcast) : broadcast(broadcast), root(std::make_shared<ui::View>()) {}
  std::shared_ptr<ui::View> view() override { return root; }
  void setUserCount(int count) override { userCounts.push_back(count); }
  void setStatusText(const std::string& text) override { statusTexts.push_back(text); }
  // Gives the same empty text whether nothing was set or "" was set last; statusTexts tells the
  // two apart.
  std::string statusText() const override { return statusTexts.empty() ? "" : statusTexts.back(); }
  void addToTrack(int index, const std::shared_ptr<RTCVideoTrack>& track) override {
    // One flag per binding, shared by the map and the renderer, lets removeFromTrack silence a
    // renderer that stays attached to its track.
    auto bound = std::make_shared<bool>(true);
    {
      // The lock ends before addRenderer, since a frame delivered during that call would take the
      // same non-recursive mutex again.
      std::lock_guard<std::mutex> g(pictures->mu);
      pictures->bound[{index, track.get()}] = bound;
    }
    // Captures the shared block instead of this, so a frame that arrives after the view is gone
    // still has valid memory to count into.
    track->addRenderer([pictures = pictures, index, bound](const RTCVideoFrame&) {
      std::lock_guard<std::mutex> g(pictures->mu);
      if (*bound) ++pictures->byIndex[index];
    });
  }
  void removeFromTrack(int index, const std::shared_ptr<RTCVideoTrack>& track) override {
    // The renderer checks the flag under this same mutex, so once this method returns, no later
    // frame of that binding is counted. Earlier counts stay, and an unknown pair is ignored.
    std::lock_guard<std::mutex> g(pictures->mu);
    auto it = pictures->bound.find({index, track.get()});
    if (it != pictures->bound.end()) *it->second = false;
  }
  void renderEmptyFrame(int index) override { ++emptyFrames[index]; }
  void resetRemoteVideoSize() override { ++sizeResets; }
  void setLocalMirrored(bool m) override { mirrored.push_back(m); }
  void releaseAllVariables() override { released = true; }
  int picturesAt(int index) const {
    std::lock_guard<std::mutex> g(pictures->mu);
    auto it = pictures->byIndex.find(index);
    return it == pictures->byIndex.end() ? 0 : it->second;
  }
  // -1 means that the room has not reported a count yet, as opposed to reporting 0.
  int userCount() const { return userCounts.empty() ? -1 : userCounts.back(); }

  bool broadcast;
  std::shared_ptr<ui::View> root;
  std::vector<int> userCounts;
  std::vector<std::string> statusTexts;
  std::map<int, int> emptyFrames;
  int sizeResets = 0;
  std::vector<bool> mirrored;
  bool released = false;
  struct Pictures {
    std::mutex mu;
    std::map<int, int> byIndex;
    // The track pointer serves only as a key for identity; it is not dereferenced and doesn't keep
    // the track alive.
    std::map<std::pair<int, const RTCVideoTrack*>, std::shared_ptr<bool>> bound;
  };
  std::shared_ptr<Pictures> pictures = std::make_shared<Pictures>();
};

}  // namespace roomtest
