// Memo delivery through the development servers on loopback, in the same run and the same
// world: a voice memo recorded on the chat page's overlay, from its Done tap until the friend's
// side holds the downloaded clip, beside `sendfile` of the same clip's bytes to the same friend
// (target: at most 1.2 times, median of each). The Done tap's figure holds the overlay's half
// second before it tells its owner; the figure from that moment (the page's send) is given too.
//
// The friend is a second client on the same signalling server: on each message that carries an
// attachment it fetches the file as the receive path does (the attachment server named in the
// message, the kind's folder) into a folder of its own, then acknowledges the message.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/loopback_world.h"
#include "bench/ratios.h"
#include "channel/dq_socket.h"
#include "cli/send_console.h"
#include "http/files.h"
#include "http/http_tool.h"
#include "kwvoip/media/ms_au_card.h"
#include "kwvoip/media/ms_devices.h"
#include "messaging/msg_page_board.h"
#include "platform/device.h"
#include "platform/paths.h"
#include "platform/run_loop.h"
#include "service/dq_service.h"
#include "service/sms_language.h"
#include "service/sms_parse.h"
#include "ui/window.h"
#include "voice/dq_audio_msg.h"
#include "voice/memo_views.h"
#include "voice/voice_memos.h"

namespace {

constexpr int32_t kFriend = zunabench::LoopbackWorld::kOther;
// 5 s of memo: 40000 samples of the card's 8 kHz capture in slices of 160.
constexpr int kMemoSlices = 250;
constexpr int kFrameBytes = 320;  // one 20 ms frame of the clip
constexpr int kSliceFrames = 160;

// The sender's whole client (service, channel, dispatcher, chat page, voice engine on a card run
// by hand) and the friend's channel on the development servers.
struct MemoWorld {
  MemoWorld()
      : net(options(this)),
        root(net.root),
        friendDocs(net.root / "friend"),
        host(net.host),
        port(net.port),
        friendSocket(net.other) {
    std::filesystem::create_directories(friendDocs);
    platform::Device::setState(platform::Device::phone());
    ui::Screen::main().setBounds(ui::Rect(0, 0, 320, 568));
    MSVirtualCardParams p;
    p.capture = "sine:1000";
    p.manual = true;
    card = ms_virtual_card_new(MS_AU_VIRTUAL_NAME, &p);
    setVoiceSoundCard(card);
    page = std::make_shared<MsgPageBoard>();
    page->setCurrentUserIdx(kFriend);
    pageHost = std::make_shared<ui::View>(ui::Rect(0, 0, 320, 568));
  }
  static zunabench::LoopbackWorld::Options options(MemoWorld* self) {
    zunabench::LoopbackWorld::Options o;
    o.name = "zuna-memo-bench";
    o.mineSubfolder = "me";
    o.otherNickname = "friend";
    o.otherSaw = [self](const std::string& t) { self->friendReceived(t); };
    return o;
  }
  ~MemoWorld() {
    DQAudioMsg::clear();
    setVoiceSoundCard(nullptr);
    ms_sound_card_destroy(card);
    page.reset();
    pageHost.reset();
    DQService::sharedService().joinWorkers();
  }

  bool pump(const std::function<bool()>& done, platform::Duration bound = std::chrono::seconds(60)) {
    return net.pump(done, bound);
  }

  // The friend's receive path for a message with an attachment: the URL as the receiver builds
  // it, the file fetched into the friend's folder, then the acknowledgement.
  void friendReceived(const std::string& t) {
    if (t.rfind("210/", 0) != 0) return;
    auto m = smslang::read210(t);
    if (!m || m->kind == 0 || m->parts.size() < 6) return;
    const std::string& file = m->kind == 2 ? m->parts[4] : m->parts[3];
    auto name = httpPlainFileName(file);
    auto server = smslang::attachmentServer(m->parts[5], host, "127.0.0.1", port);
    if (name && server) {
      const std::string url = "http://" + *server + "/onair/" + std::string(smslang::attachmentFolder(m->kind)) + "/" +
                              HttpTool::percentEscape(*name);
      if (DQSmsParse::downloadAttachAsFile(url, (friendDocs / *name).string())) {
        lastDownloaded = friendDocs / *name;
        downloads.fetch_add(1);
      }
    }
    auto f = smslang::split(t, "/");
    char ack[64];
    std::snprintf(ack, sizeof ack, "220/%s/%x/%x", f[1].c_str(), kFriend, m->rowId);
    friendSocket->writeSignal(ack);
  }

  // Records a memo of kMemoSlices slices on the chat page's overlay; the overlay, with every
  // sample encoded, waits for its Done.
  std::shared_ptr<DQRecorderView> recordMemo(std::function<void(const std::optional<std::string>&)> sent) {
    page->openRecorder();
    std::weak_ptr<MsgPageBoard> weak = page;
    VoiceMemoOwner owner{[weak, sent](const std::optional<std::string>& file) {
                           sent(file);
                           if (auto p = weak.lock(); p && file) p->finishRecording(*file);
                         },
                         [weak] {
                           if (auto p = weak.lock()) p->clickCancel();
                         }};
    auto overlay = openVoiceMemoOverlay(*pageHost, kFriend, 0, std::move(owner));
    overlay->waitForRecorderStart();
    auto writer = DQAudioMsg::instance()->audiowriter();
    if (!writer) return nullptr;
    for (int i = 0; i < kMemoSlices; ++i) {
      while (writer->pendingBytes() > AudioWriter::kRingBytes / 2) std::this_thread::yield();
      ms_au_card_render(card, kSliceFrames);
    }
    // Every whole frame the recorder's blocks hold is encoded.
    if (!pump([&] { return writer->pendingBytes() < kFrameBytes; })) return nullptr;
    return overlay;
  }

  std::atomic<int> downloads{0};
  std::filesystem::path lastDownloaded;
  zunabench::LoopbackWorld net;
  std::filesystem::path& root;
  const std::filesystem::path friendDocs;
  const std::string& host;
  const std::string& port;
  std::unique_ptr<DQSocket>& friendSocket;
  MSSoundCard* card = nullptr;
  std::shared_ptr<MsgPageBoard> page;
  std::shared_ptr<ui::View> pageHost;
};

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double msSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

// Each iteration records a memo (untimed), taps Done and waits for the friend's download, then
// sends a copy of that memo's clip with `sendfile` and waits for its download.
void BM_MemoDeliveryBesideSendfile(benchmark::State& state) {
  MemoWorld w;
  std::vector<double> fromDone, fromSend, sendfile;
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::chrono::steady_clock::time_point sentAt;
    std::optional<std::string> clip;
    auto overlay = w.recordMemo([&](const std::optional<std::string>& f) {
      sentAt = std::chrono::steady_clock::now();
      clip = f;
    });
    if (!overlay) return state.SkipWithError("the memo was not recorded");
    int want = w.downloads.load() + 1;
    state.ResumeTiming();

    const auto doneAt = std::chrono::steady_clock::now();
    overlay->done().sendActionsForControlEvents(ui::ControlEvent::TouchUpInside);
    if (!w.pump([&] { return w.downloads.load() >= want; }) || !clip)
      return state.SkipWithError("the memo did not reach the friend");
    fromDone.push_back(msSince(doneAt));
    fromSend.push_back(msSince(sentAt));

    state.PauseTiming();
    const auto mineClip = platform::Paths::documents() / *clip;
    if (std::filesystem::file_size(w.lastDownloaded) != std::filesystem::file_size(mineClip))
      return state.SkipWithError("the friend's memo is not the clip");
    // The same bytes as a file of the sender's own, named as a memo file.
    const auto copy = w.root / ("memo-" + std::to_string(++n) + ".amr");
    std::filesystem::copy_file(mineClip, copy);
    want = w.downloads.load() + 1;
    state.ResumeTiming();

    const auto fileAt = std::chrono::steady_clock::now();
    const std::string refused = sendconsole::sendfile(std::to_string(kFriend) + " " + copy.string());
    if (!refused.empty()) return state.SkipWithError(refused.c_str());
    if (!w.pump([&] { return w.downloads.load() >= want; })) return state.SkipWithError("the file did not reach the friend");
    sendfile.push_back(msSince(fileAt));
  }
  state.counters["memo_done_p50_ms"] = median(fromDone);
  state.counters["memo_send_p50_ms"] = median(fromSend);
  state.counters["sendfile_p50_ms"] = median(sendfile);
}
BENCHMARK(BM_MemoDeliveryBesideSendfile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
  const std::string memo = "BM_MemoDeliveryBesideSendfile";
  return zunabench::runWithRatios(argc, argv, {
      {"memo delivery from Done (with the overlay's 0.5 s) / sendfile", memo, memo, 1.2, "memo_done_p50_ms", "sendfile_p50_ms"},
      {"memo delivery from the page's send / sendfile", memo, memo, 1.2, "memo_send_p50_ms", "sendfile_p50_ms"},
  });
}
