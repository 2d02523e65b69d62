/*
 * Records microphone sound to a temporary file while a converter thread turns it into an MP3,
 * plays memos back, and drives the panel that ends a recording. Samples go from the capture
 * callback to disk and from there to the converter, which follows the file by its size, so the two
 * threads share no sample buffer. Atomic flags steer the threads, while mu_ guards the memo's
 * name, the result and the waiting callbacks. stopAudio can return before the MP3 exists, so the
 * panel asks whenWritten for the file before it tells its delegate.
 */
#include "voice/mq_recorder.h"

#include <lame/lame.h>
#include <sys/stat.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "kwvoip/media/ms_au_card.h"
#include "platform/device.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "ui/alert_controller.h"
#include "ui/application.h"
#include "ui/view_controller.h"
#include "ui/window.h"
#include "utils/string_util.h"
#include "voice/audio_units.h"
#include "voice/memo_views.h"

namespace {

constexpr const char* kMp3Tag = "MQRecorder";
constexpr int kRecordRate = 44100;

platform::Duration secondsOf(double s) {
  return std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(s));
}

// Decodes |path| into mono 16-bit samples at 44100 Hz; false (with |err|) when it cannot.
bool decodeMemo(const std::string& path, std::vector<int16_t>& out, std::string& err) {
  AVFormatContext* fmt = nullptr;
  // |out| must come in empty, since samples are appended and success is judged by it holding some.
  // avformat_open_input frees its context on failure, so this return leaves nothing behind.
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) {
    err = "the file cannot be opened";
    return false;
  }
  const AVCodec* codec = nullptr;
  AVCodecContext* ctx = nullptr;
  SwrContext* swr = nullptr;
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  bool ok = false;
  int si = -1;
  AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
  auto drain = [&]() {
    while (avcodec_receive_frame(ctx, frame) == 0) {
      // The resampler is set up from the first decoded frame, whose rate, layout and sample format
      // are then known, and serves the rest of the file.
      if (swr == nullptr &&
          (swr_alloc_set_opts2(&swr, &mono, AV_SAMPLE_FMT_S16, kRecordRate, &frame->ch_layout,
                               static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr) < 0 ||
           swr_init(swr) < 0)) {
        return false;
      }
      const int cap = swr_get_out_samples(swr, frame->nb_samples);
      if (cap <= 0) continue;
      const size_t at = out.size();
      out.resize(at + static_cast<size_t>(cap));
      auto* dst = reinterpret_cast<uint8_t*>(out.data() + at);
      const int n = swr_convert(swr, &dst, cap, const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
      out.resize(at + static_cast<size_t>(std::max(n, 0)));
    }
    return true;
  };
  do {
    if (avformat_find_stream_info(fmt, nullptr) < 0) {
      err = "no stream information";
      break;
    }
    si = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (si < 0 || codec == nullptr) {
      err = "no audio stream";
      break;
    }
    ctx = avcodec_alloc_context3(codec);
    if (ctx == nullptr || avcodec_parameters_to_context(ctx, fmt->streams[si]->codecpar) < 0 ||
        avcodec_open2(ctx, codec, nullptr) < 0) {
      err = "the decoder does not open";
      break;
    }
    bool good = true;
    while (good && av_read_frame(fmt, pkt) >= 0) {
      if (pkt->stream_index == si && avcodec_send_packet(ctx, pkt) >= 0) good = drain();
      av_packet_unref(pkt);
    }
    // A null packet tells the decoder that the input has ended, so the frames it still holds come
    // out in one last drain.
    avcodec_send_packet(ctx, nullptr);
    if (good) good = drain();
    if (!good) {
      err = "the samples cannot be converted";
      break;
    }
    ok = !out.empty();
    if (!ok) err = "no samples";
  } while (false);
  // The failures inside the one-pass loop end up here too; the free functions accept pointers that
  // are still null.
  swr_free(&swr);
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  avformat_close_input(&fmt);
  return ok;
}

// Writes |bytes| to |path| atomically (a temporary file beside it, then a rename).
bool writeAtomically(const std::filesystem::path& path, const std::vector<unsigned char>& bytes) {
  const auto tmp = path.string() + ".part";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    if (!f) return false;
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!f.good()) return false;
  }
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  return !ec;
}

}  // namespace

// ---- MQRecorder

MQRecorder& MQRecorder::shareInstance() {
  static MQRecorder* recorder = new MQRecorder();  // lives as long as the program
  return *recorder;
}

// The flag comes before the join, because mp3() leaves its loop only when it sees it.
MQRecorder::~MQRecorder() {
  stopFlag_.store(true);
  wake_.notify_all();
  if (converter_.joinable()) converter_.join();
}

bool MQRecorder::setUprecorder() {
  // The program's own temporary folder under its home, never a shared fixed name.
  std::error_code ec;
  const auto dir = platform::Paths::root() / "tmp";
  std::filesystem::create_directories(dir, ec);
  ::chmod(dir.c_str(), 0700);
  soundFile_ = (dir / "selfRecord.caf").string();
  recFile_ = std::fopen(soundFile_.c_str(), "wb");
  if (recFile_ == nullptr) {
    ZLOGE(kMp3Tag) << "error: the recording file cannot be created";
    return false;
  }
  // The header: the format's marks, then zeros up to 4096 bytes.
  std::vector<unsigned char> header(kHeaderBytes, 0);
  std::memcpy(header.data(), "caff\0\1\0\0desc", 12);
  std::memcpy(header.data() + 32, "lpcm", 4);
  // mp3() starts reading at byte 4096, so the header must keep its full fixed size.
  std::fwrite(header.data(), 1, header.size(), recFile_);
  std::fflush(recFile_);
  return true;
}

// Each mono sample is written twice, as left and right: 441 frames become 882 samples or 1764
// bytes, while recordedFrames_ grows by 441 and so still measures time at 44100 a second.
void MQRecorder::capture(const int16_t* samples, int frames) {
  thread_local std::vector<int16_t> stereo;
  stereo.resize(static_cast<size_t>(frames) * 2);
  for (int i = 0; i < frames; ++i) stereo[2 * static_cast<size_t>(i)] = stereo[2 * static_cast<size_t>(i) + 1] = samples[i];
  if (recFile_ != nullptr) {
    std::fwrite(stereo.data(), 2, stereo.size(), recFile_);
    // The converter reads through its own handle and goes by the size on disk, so samples left in
    // this stream's buffer would be invisible to it.
    std::fflush(recFile_);
  }
  recordedFrames_.fetch_add(frames);
}

void MQRecorder::recordAudio() {
  if (recording_.load()) return;
  {
    std::lock_guard lock(mu_);
    written_.reset();  // a recording that does not start hands no earlier memo
  }
  if (playing_.load()) stopAudio();
  // Blocks the caller until the previous converter has ended: it reads the same temporary file
  // that setUprecorder is about to empty, and assigning to a joinable std::thread would end the
  // program.
  if (converter_.joinable()) converter_.join();
  if (!setUprecorder()) return;
  MSSoundCard* card = voiceSoundCard();
  recordedFrames_.store(0);
  if (card == nullptr ||
      ms_au_card_attach_capture(card, kRecordRate, [this](const int16_t* s, int n) { capture(s, n); }) != 0) {
    ZLOGE(kMp3Tag) << "error: the sound card does not record";
    std::fclose(recFile_);
    recFile_ = nullptr;
    return;
  }
  {
    std::lock_guard lock(mu_);
    // The MP3's name is taken now, so stopAudio gives this recording's name however soon it comes.
    mp3FileString_ = StringUtil::randomFilename() + ".mp3";
    written_.reset();
    // From here whenWritten queues its callbacks, until mp3() clears this at its end, whether or
    // not the conversion worked.
    converting_ = true;
  }
  // Cleared before the thread starts; a flag left from the last stop would end the converter as
  // soon as no full chunk is waiting.
  stopFlag_.store(false);
  recording_.store(true);
  converter_ = std::thread([this] { mp3(); });
}

std::string MQRecorder::stopAudio() {
  if (recording_.load()) {
    // The order matters: capture is detached while recFile_ is open, because its callback writes
    // there; closing completes the file; only then is the stop flag raised, so the converter's
    // last pass sees the full size.
    if (MSSoundCard* card = voiceSoundCard()) ms_au_card_detach_capture(card);
    if (recFile_ != nullptr) std::fclose(recFile_);
    recFile_ = nullptr;
    recording_.store(false);
    stopFlag_.store(true);
    wake_.notify_all();
  } else if (playing_.load()) {
    if (player_) player_->stop();
    player_.reset();
    playing_.store(false);
  }
  return mp3FileString();
}

std::string MQRecorder::mp3FileString() const {
  std::lock_guard lock(mu_);
  return mp3FileString_;
}

double MQRecorder::currentTime() const {
  // Time comes from captured frames, not a clock: 66150 frames give 1.5 s. The count stays after a
  // stop until the next recording resets it.
  return static_cast<double>(recordedFrames_.load()) / kRecordRate;
}

void MQRecorder::whenWritten(std::function<void(const std::optional<std::string>&)> fn) {
  std::lock_guard lock(mu_);
  // mp3() clears converting_ and takes the waiters under the same lock, so a callback either joins
  // that batch or is posted here with the finished result.
  if (converting_) {
    waiters_.push_back(std::move(fn));
    return;
  }
  platform::RunLoop::main().post([fn = std::move(fn), name = written_] { fn(name); });
}

void MQRecorder::mp3() {
  std::string name;
  {
    std::lock_guard lock(mu_);
    name = mp3FileString_;
  }
  converted_.store(0);
  std::vector<unsigned char> out;
  FILE* in = std::fopen(soundFile_.c_str(), "rb");
  lame_global_flags* gf = lame_init();
  // The file holds 44100 frames of two equal samples a second, read as one run of 88200 samples;
  // another rate here would change speed and pitch.
  lame_set_in_samplerate(gf, 88200);
  lame_set_VBR(gf, vbr_default);
  const bool ready = in != nullptr && gf != nullptr && lame_init_params(gf) >= 0;
  std::vector<unsigned char> chunk(kChunkBytes);
  std::vector<unsigned char> mp3buf(kChunkBytes);
  // Encodes |n| bytes of the chunk: the samples as both channels of one 88200 Hz stream.
  auto encode = [&](size_t n) {
    const auto* s = reinterpret_cast<const short*>(chunk.data());
    const int count = static_cast<int>(n / 2);
    const int made = lame_encode_buffer(gf, s, s, count, mp3buf.data(), static_cast<int>(mp3buf.size()));
    if (made > 0) out.insert(out.end(), mp3buf.begin(), mp3buf.begin() + made);
    converted_.fetch_add(static_cast<int64_t>(n));
  };
  long pos = kHeaderBytes;
  // Asks the file system how far the capture has come; |pos| must advance by each byte read, or
  // data would be counted twice.
  auto unread = [&]() -> long {
    struct stat st {};
    if (::stat(soundFile_.c_str(), &st) != 0) return 0;
    return static_cast<long>(st.st_size) - pos;
  };
  if (ready) {
    std::fseek(in, pos, SEEK_SET);
    while (true) {
      const long left = unread();
      // A chunk is taken only when more than that is unread: of 100000 waiting bytes, 88200 are
      // encoded and 11800 stay. The stop flag is checked only here, so a converter that lags works
      // through the full chunks before it leaves.
      if (left <= kChunkBytes) {
        if (stopFlag_.load()) break;
        std::unique_lock lock(mu_);
        wake_.wait_for(lock, secondsOf(0.05), [this] { return stopFlag_.load(); });
        continue;
      }
      ZLOGD(kMp3Tag) << "curPos " << pos << " length " << left;
      const size_t got = std::fread(chunk.data(), 1, kChunkBytes, in);
      pos += static_cast<long>(got);
      encode(got - got % 2);
      ZLOGD(kMp3Tag) << "end Write";
    }
    // The rest, after the stop.
    for (long left = unread(); left > 0; left = unread()) {
      const size_t got = std::fread(chunk.data(), 1, static_cast<size_t>(std::min<long>(left, kChunkBytes)), in);
      // A read that yields nothing would leave |left| unchanged and repeat this loop for good.
      if (got == 0) break;
      pos += static_cast<long>(got);
      encode(got - got % 2);
    }
    const int made = lame_encode_flush(gf, mp3buf.data(), static_cast<int>(mp3buf.size()));
    if (made > 0) out.insert(out.end(), mp3buf.begin(), mp3buf.begin() + made);
  } else {
    ZLOGE(kMp3Tag) << "error: the recording cannot be converted";
  }
  std::optional<std::string> written;
  const auto path = platform::Paths::documents() / name;
  if (ready && writeAtomically(path, out)) {
    written = name;
    ZLOGI(kMp3Tag) << "PATH_ATTACH(_mp3FileString):::" << path.string();
  }
  if (gf != nullptr) lame_close(gf);
  if (in != nullptr) std::fclose(in);
  // This part runs after a failure too, with |written| empty, or the waiting callbacks would never
  // be called. They are taken out under the lock and posted after its release.
  std::vector<std::function<void(const std::optional<std::string>&)>> waiters;
  {
    std::lock_guard lock(mu_);
    written_ = written;
    converting_ = false;
    waiters.swap(waiters_);
  }
  for (auto& fn : waiters) {
    platform::RunLoop::main().post([fn = std::move(fn), written] { fn(written); });
  }
}

void MQRecorder::playAudio(const std::string& file, std::function<void()> ended) {
  if (recording_.load()) return;
  std::string path = file;
  if (path.rfind("file://", 0) == 0) path = path.substr(7);
  // The old player goes before pcm_, playPos_ and ended_ are replaced, because its output block
  // uses all three.
  if (player_) player_->stop();
  player_.reset();
  playing_.store(false);
  std::vector<int16_t> pcm;
  std::string err;
  if (!decodeMemo(path, pcm, err)) {
    ZLOGW(kMp3Tag) << " Play error:" << err;
    // A memo that cannot be decoded counts as ended at once; here the callback runs on the
    // caller's thread, before playAudio returns.
    if (ended) ended();
    return;
  }
  ZLOGI(kMp3Tag) << " Play error:(null)";
  pcm_ = std::move(pcm);
  playPos_.store(0);
  ended_ = std::move(ended);
  player_ = std::make_shared<Player>();
  player_->initalizeAudio(kRecordRate);
  playing_.store(true);
  player_->setOutputBlock([this](int16_t* s, int frames, int) {
    const size_t at = playPos_.load();
    // With 1000 samples and blocks of 441, the calls copy 441, 441 and 118, the last padded with
    // 323 zeros. The first short block ends the memo, and exchange keeps later silent blocks from
    // running ended_ again. A memo of exactly 882 samples ends on a third block of pure silence.
    const size_t n = std::min(static_cast<size_t>(frames), pcm_.size() - std::min(at, pcm_.size()));
    std::memcpy(s, pcm_.data() + at, n * 2);
    std::fill(s + n, s + frames, int16_t{0});
    playPos_.store(at + n);
    if (n < static_cast<size_t>(frames) && playing_.exchange(false)) {
      if (ended_) ended_();
    }
  });
  if (player_->start() != 0) {
    ZLOGW(kMp3Tag) << " Play error: the sound card does not play";
    playing_.store(false);
  }
}

// ---- MQRecorderView

MQRecorderView::MQRecorderView(ui::Rect frame) : ui::View(frame) { setBackgroundColor(ui::Color::black(0.8)); }

MQRecorderView::~MQRecorderView() {
  if (timer_) timer_->cancel();
  if (animTimer_) animTimer_->cancel();
}

// The view must already be held by a shared pointer, as the button and timer callbacks reach it
// through a weak one. The panel is built first because the time label is placed below its title.
void MQRecorderView::initRecorderView() {
  const bool pad = platform::Device::isTablet();
  buildRecordingPanel(*this, pad, title_, done_, cancel_, 0);
  const ui::Rect b = bounds();
  currentRecordTime_ = std::make_shared<ui::Label>(ui::Rect(0, title_->frame().maxY(), b.width(), b.height() / 8));
  currentRecordTime_->setTextAlignment(ui::TextAlignment::Center);
  currentRecordTime_->setTextColor(ui::Color::white(0.9));
  currentRecordTime_->setFont(ui::Font::systemFont(pad ? 19 : 13));
  currentRecordTime_->setText("0:00");
  addSubview(currentRecordTime_);
  std::weak_ptr<ui::View> weak = self();
  auto clicked = [weak](ui::Control& c) {
    if (auto v = std::static_pointer_cast<MQRecorderView>(weak.lock())) v->onClick(static_cast<ui::Button*>(&c));
  };
  done_->addTarget(ui::ControlEvent::TouchUpInside, clicked);
  cancel_->addTarget(ui::ControlEvent::TouchUpInside, clicked);
  auto& loop = platform::RunLoop::main();
  timer_ = loop.scheduleTimer(secondsOf(1), true, [weak](platform::Timer&) {
    if (auto v = std::static_pointer_cast<MQRecorderView>(weak.lock())) v->updateTimerLabel();
  });
  animTimer_ = loop.scheduleTimer(secondsOf(0.25), true, [weak](platform::Timer&) {
    if (auto v = std::static_pointer_cast<MQRecorderView>(weak.lock())) v->drawAmp();
  });
}

void MQRecorderView::updateTimerLabel() {
  const int t = static_cast<int>(MQRecorder::shareInstance().currentTime());
  char text[32];
  std::snprintf(text, sizeof text, "%d:%02d", t / 60, t % 60);
  currentRecordTime_->setText(text);
  // At 60 recorded seconds the panel acts as if Done were tapped, so the memo is kept. onClick
  // sets finishing_, which keeps the alert from coming twice; without a key window no alert shows,
  // but the recording still stops.
  if (t / 60 >= 1 && !finishing_) {
    limitAlert_ = ui::AlertController::alertControllerWithTitleMessagePreferredStyle("时间超过限制!", std::nullopt,
                                                                                   ui::AlertControllerStyle::Alert);
    limitAlert_->addAction(ui::AlertAction::actionWithTitle("确定", ui::AlertActionStyle::Default));
    if (auto* w = ui::Application::shared().keyWindow()) {
      if (auto root = w->rootViewController()) root->present(limitAlert_, true);
    }
    onClick(done_.get());
  }
}

void MQRecorderView::drawAmp() {
  if (!DQAudioMsg::instance()->IsRecording()) return;
  pulseLevelRings(*this, 100, 0.8, 1.4);
}

void MQRecorderView::onClick(ui::Button* button) {
  // The first of Done, Cancel and the time limit wins; later calls do nothing.
  if (finishing_) return;
  finishing_ = true;
  if (timer_) timer_->cancel();
  timer_.reset();
  if (animTimer_) animTimer_->cancel();
  animTimer_.reset();
  const std::string name = MQRecorder::shareInstance().stopAudio();
  ZLOGI(kMp3Tag) << "stopAudio return Recfile" << name;
  if (button != nullptr) ui::View::transition(*button, 0.5, ui::ViewTransition::FlipFromBottom);
  // A null button counts as Cancel, which removes the memo.
  const bool isDone = button == done_.get();
  std::weak_ptr<ui::View> weak = self();
  // The owner hears of it 0.5 s later, and never before the converter has written the MP3: Done
  // hands a file that exists, Cancel also removes one written late.
  platform::RunLoop::main().postAfter(secondsOf(0.5), [weak, isDone] {
    MQRecorder::shareInstance().whenWritten([weak, isDone](const std::optional<std::string>& file) {
      // The owner must hold the view until this runs: once it is gone, there is no delegate call
      // and no removal.
      auto v = std::static_pointer_cast<MQRecorderView>(weak.lock());
      if (!v) return;
      auto d = v->delegate_.lock();
      if (isDone) {
        if (d) d->finishRecording(file);
        return;
      }
      if (file) {
        std::error_code ec;
        std::filesystem::remove(platform::Paths::documents() / *file, ec);
      }
      if (d) d->clickCancel();
    });
  });
}
