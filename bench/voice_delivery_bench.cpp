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
#include <stdlib.h>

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

#include "bench/ratios.h"
#include "channel/dq_socket.h"
#include "cli/send_console.h"
#include "devserver/http/onair_server_process.h"
#include "devserver/signal/server.h"
#include "http/files.h"
#include "http/http_tool.h"
#include "kwvoip/media/ms_au_card.h"
#include "kwvoip/media/ms_devices.h"
#include "messaging/msg_page_board.h"
#include "platform/config.h"
#include "platform/device.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/run_loop.h"
#include "service/dq_service.h"
#include "service/server_dispatch.h"
#include "service/sms_language.h"
#include "service/sms_parse.h"
#include "store/db_manager.h"
#include "store/preference.h"
#include "store/record.h"
#include "store/users.h"
#include "ui/window.h"
#include "utils/network_state.h"
#include "voice/dq_audio_msg.h"
#include "voice/memo_views.h"
#include "voice/voice_memos.h"

namespace {

constexpr int32_t kMine = 1001;
constexpr int32_t kFriend = 1002;
const XteaKeyWords kWords{0x5a554e41, 0x8d444556, 0xcb455953};
// 5 s of memo: 40000 samples of the card's 8 kHz capture in slices of 160.
constexpr int kMemoSlices = 250;
constexpr int kFrameBytes = 320;  // one 20 ms frame of the clip
constexpr int kSliceFrames = 160;

// The sender's whole client (service, channel, dispatcher, chat page, voice engine on a card run
// by hand) and the friend's channel, logged in to an in-process signalling server, with the HTTP
// server as a process.
struct MemoWorld {
  MemoWorld() {
    platform::Log::setLevel(platform::LogLevel::Warning);
    const char* base = std::getenv("ZUNA_BENCH_DIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/zuna-memo-bench-XXXXXX";
    if (!mkdtemp(tmpl.data())) std::abort();
    root = tmpl.c_str();
    friendDocs = root / "friend";
    std::filesystem::create_directories(friendDocs);
    platform::RunLoop::main();
    platform::Paths::setRootForTesting(root / "me");
    Preference::resetForTesting();
    AllUsers::resetForTesting();
    onair = std::make_unique<devserver::OnAirServerProcess>(devserver::OnAirServerProcess::Options{false, ""});
    host = onair->httpHost();
    port = std::to_string(onair->httpPort());
    MyServers::setSources({[h = host] { return std::optional<std::string>(h); }, [h = host] { return h; }});
    auto c = std::make_shared<platform::Config>();
    c->apply("http.api.host = " + host + "\nhttp.api.tls.host = " + host + "\nattachment.port = " + port + "\n");
    platform::Config::setCurrent(c);
    Preference::writeIntWithVal("myIDX", kMine);
    Preference::writeStringWithVal("myLocalPhpServer", "127.0.0.1");
    Preference::writeStringWithVal("myLocalPhpServerHex", "7f000001");

    signal_server::Options o;
    o.keyWords = {kWords.k0, kWords.k1, kWords.k3};
    server = std::make_unique<signal_server::Server>(o);
    server->addUser({kMine, "me", "pw-me"});
    server->addUser({kFriend, "friend", "pw-friend"});
    if (!server->start()) std::abort();
    ChannelConfig config;
    config.keyWords = kWords;
    auto settingsOf = [&](MemoryChannelSettings& s, int32_t idx, const char* pw) {
      s.writeBool("Registered", true);
      s.writeInt("myIDX", idx);
      s.writeString("myPassword", pw);
      s.writeString("TovoServerIP", "127.0.0.1");
      s.writeInt("TovoServerPort", server->port());
    };
    settingsOf(mine, kMine, "pw-me");
    settingsOf(friendSettings, kFriend, "pw-friend");
    DQSocketHooks hooks;
    hooks.internetAvailable = [] { return true; };
    hooks.netType = [] { return 3; };
    hooks.dispatch = [this](const std::string& t) { dispatcher->dispatch(t); };
    socket = std::make_unique<DQSocket>(platform::RunLoop::main(), mine, config, hooks);
    dispatcher = std::make_unique<DQServerDispatch>(*socket, DQSmsParse::shareInstance());
    DQSocketHooks fh;
    fh.internetAvailable = [] { return true; };
    fh.netType = [] { return 3; };
    fh.sleep = [](platform::Duration) {};
    fh.dispatch = [this](const std::string& t) { friendReceived(t); };
    friendSocket = std::make_unique<DQSocket>(platform::RunLoop::main(), friendSettings, config, fh);

    DQServiceHooks sh;
    sh.internetAvailable = [] { return true; };
    sh.channelLogged = [this] { return socket->isLogged(); };
    sh.sendMessage200 = [this](int32_t p, const std::string& text) { socket->sendMsg200WithContent(p, text); };
    sh.sendMessage850 = [this](int32_t g, int32_t row, const std::string& json) {
      socket->send850MsgIDDictionary(g, row, json);
    };
    DQService::setHooks(sh);
    DQService::sharedService();
    socket->login();
    friendSocket->login();
    if (!pump([&] { return socket->isLogged() && friendSocket->isLogged(); })) std::abort();
    auto u = std::make_shared<ZunaUser>();
    u->setIdx(kFriend);
    u->setNickname("friend");
    DQLock::lockUsers().lock();
    AllUsers::getList().push_back(u);
    DQLock::lockUsers().unlock();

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
  ~MemoWorld() {
    DQAudioMsg::clear();
    setVoiceSoundCard(nullptr);
    ms_sound_card_destroy(card);
    page.reset();
    pageHost.reset();
    DQService::sharedService().joinWorkers();
    DQServerDispatch::waitForAcks();
    DQService::resetForTesting();
    DQService::setHooks({});
    socket->disconnect();
    friendSocket->disconnect();
    socket.reset();
    friendSocket.reset();
    dispatcher.reset();
    server->stop();
    onair.reset();
    DBManager::sharedService().runStoreCycle([] { RecordStore::closeConnection(); });
    Preference::resetForTesting();
    platform::Config::setCurrent(nullptr);
    platform::Paths::setRootForTesting({});
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }

  bool pump(const std::function<bool()>& done, platform::Duration bound = std::chrono::seconds(60)) {
    return platform::RunLoop::main().runUntil(done, bound);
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

  std::filesystem::path root, friendDocs, lastDownloaded;
  std::string host, port;
  std::unique_ptr<devserver::OnAirServerProcess> onair;
  std::unique_ptr<signal_server::Server> server;
  MemoryChannelSettings mine, friendSettings;
  std::unique_ptr<DQSocket> socket, friendSocket;
  std::unique_ptr<DQServerDispatch> dispatcher;
  std::atomic<int> downloads{0};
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
