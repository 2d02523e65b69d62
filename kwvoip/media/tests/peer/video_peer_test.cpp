// H.264 interop with GStreamer on 127.0.0.1 over plain UDP: our encoder's RTP payloads
// (modes 0 and 1) decoded by rtph264depay ! avdec_h264, with the picture quality measured
// here; and x264enc ! rtph264pay (FU-A, STAP-A) decoded by MSH264Dec.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "../media_test_util.h"
#include "kwvoip/media/ms_ffmpeg_video.h"
#include "kwvoip/media/ms_video.h"
#include "peer_process.h"

namespace vpeer {

using mstest::Node;

// Opens a UDP socket on a loopback port the kernel picks, stores that port through the pointer and
// returns the descriptor, which the caller must close.
int udpSocket(int* port) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // sin_port is still zero, which asks for any free port; getsockname() then tells which one it
  // was.
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  socklen_t l = sizeof(a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
  // 8 << 20 is 8 MiB. GStreamerH264ToUs reads nothing until the peer has exited, so the whole
  // stream has to fit in the receive buffer. The FORCE options may go beyond the system limit but
  // need CAP_NET_ADMIN; without it the sizes stay as they were.
  int big = 8 << 20;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof(big));
  setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &big, sizeof(big));
  *port = ntohs(a.sin_port);
  return fd;
}

// The port is released again before it is returned, so nothing reserves it; hand it to the peer
// straight away.
int freePort() {
  int port = 0;
  close(udpSocket(&port));
  return port;
}

// Skips other output until a line starts with a brace. The 60 s limit applies to each line read,
// and an empty string means reading ended without a result.
std::string jsonLine(mstest::PeerProcess& p) {
  std::string line;
  while (p.readLine(&line, std::chrono::seconds(60)))
    if (!line.empty() && line[0] == '{') return line;
  return "";
}

// Expects exactly one space after the colon. The 4 covers two quotes, the colon and that space:
// for "frames": 30 the number starts 6 + 4 = 10 characters in. A missing key gives -1.
int jsonInt(const std::string& json, const std::string& key) {
  size_t at = json.find("\"" + key + "\": ");
  if (at == std::string::npos) return -1;
  return atoi(json.c_str() + at + key.size() + 4);
}

// A textured picture that moves with n: gradients and a bright square.
msgb* texture(int w, int h, int n) {
  YuvPicture p;
  msgb* m = ms_yuv_buf_alloc(&p, w, h);
  for (int i = 0; i < h; ++i)
    for (int j = 0; j < w; ++j) {
      // The mask wraps bright values round to dark. At 640x480 the bottom right pixel of picture
      // 29 is 179 + 59 + 58 = 296, which becomes 40.
      int v = (j * 180 / w + i * 60 / h + n * 2) & 0xFF;
      // The square covers columns 41 to 119 and rows 61 to 139 in picture 0 and moves four pixels
      // right per picture, so the encoder has real motion to code.
      if (j > 40 + n * 4 && j < 120 + n * 4 && i > 60 && i < 140) v = 235;
      p.planes[0][i * p.strides[0] + j] = static_cast<uint8_t>(v);
    }
  // The chroma planes have half the width and height of the luma plane, and their gradients do not
  // depend on n.
  for (int i = 0; i < h / 2; ++i)
    for (int j = 0; j < w / 2; ++j) {
      p.planes[1][i * p.strides[1] + j] = static_cast<uint8_t>(100 + j * 50 / w);
      p.planes[2][i * p.strides[2] + j] = static_cast<uint8_t>(150 - i * 50 / h);
    }
  return m;
}

// Peak signal-to-noise ratio in dB over n bytes. A mean squared error of 65.025 gives 65025 /
// 65.025 = 1000, or 30 dB, the limit OurH264ToGStreamer sets.
double psnrY(const uint8_t* a, const uint8_t* b, int n) {
  double se = 0;
  for (int i = 0; i < n; ++i) {
    const double d = a[i] - b[i];
    se += d * d;
  }
  // Identical pictures would divide by zero below, so they get a fixed high score.
  if (se == 0) return 99.0;
  return 10.0 * std::log10(255.0 * 255.0 / (se / n));
}

// Puts a 12-byte RTP header before the payload and sends it to loopback. The timestamp comes from
// b_meta1 and the marker from the low bit of b_meta2. The message is not freed; that stays with
// the caller.
void sendRtp(int fd, int port, msgb* m, uint16_t seq, int pt = 102) {
  std::vector<uint8_t> pkt(12);
  pkt[0] = 0x80;
  // The marker shares its byte with the payload type: 102 is 0x66, and with the marker set the
  // byte is 0xE6.
  pkt[1] = static_cast<uint8_t>(pt | ((m->b_meta2 & 1) ? 0x80 : 0));
  pkt[2] = static_cast<uint8_t>(seq >> 8);
  pkt[3] = static_cast<uint8_t>(seq);
  const uint32_t ts = m->b_meta1;
  pkt[4] = static_cast<uint8_t>(ts >> 24);
  pkt[5] = static_cast<uint8_t>(ts >> 16);
  pkt[6] = static_cast<uint8_t>(ts >> 8);
  pkt[7] = static_cast<uint8_t>(ts);
  // The last four header bytes are the SSRC, the same in all packets so that the receiver sees one
  // source.
  pkt[8] = 0x12;
  pkt[9] = 0x34;
  pkt[10] = 0x56;
  pkt[11] = 0x78;
  auto body = mstest::bytesOf(m);
  pkt.insert(pkt.end(), body.begin(), body.end());
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(static_cast<uint16_t>(port));
  sendto(fd, pkt.data(), pkt.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
}

void OurH264ToGStreamer(int mode) {
  const int w = 640, h = 480, frames = 30;
  mstest::TempDir dir;
  const std::string raw = dir.file("got.i420");
  const int port = freePort();
  mstest::PeerProcess gst({"/usr/bin/python3", MS_GST_VIDEO_PEER_SCRIPT, "recv-h264", "--port", std::to_string(port),
                           "--out", raw});
  ASSERT_TRUE(gst.started());
  ASSERT_TRUE(gst.waitFor("READY", std::chrono::seconds(30))) << "GStreamer did not start";
  mstest::FakeTicker tk;
  Node enc(&ms_x264_enc_desc);
  MSVideoSize vs{w, h};
  ms_filter_call_method(enc.f, MS_FILTER_SET_VIDEO_SIZE, &vs);
  std::string fmtp = "packetization-mode=" + std::to_string(mode);
  ms_filter_call_method(enc.f, MS_FILTER_ADD_FMTP, const_cast<char*>(fmtp.c_str()));
  tk.attach(enc.f);
  int sport = 0;
  int fd = udpSocket(&sport);
  uint16_t seq = 1000;
  std::vector<msgb*> sources;
  for (int n = 0; n < frames; ++n) {
    msgb* pic = texture(w, h, n);
    // The picture itself goes into the encoder's queue, so a duplicate is kept for the quality
    // check after the run.
    sources.push_back(msgb_dup(pic));
    ms_queue_put(&enc.in, pic);
    // The clock is moved by hand, 66 ms or about 15 pictures a second, so the encoder sees steady
    // timing while the loop runs at full speed.
    tk.t.time = static_cast<uint64_t>(n) * 66;
    ms_filter_process(enc.f);
    // One picture can become several packets; take them all before the next picture, with the
    // sequence number rising by one per packet.
    while (msgb* p = ms_queue_get(&enc.out)) {
      sendRtp(fd, port, p, seq++);
      msgb_free(p);
    }
  }
  tk.detach(enc.f);
  close(fd);
  std::string result = vpeer::jsonLine(gst);
  ASSERT_FALSE(result.empty());
  EXPECT_EQ(gst.wait(std::chrono::seconds(30)), 0) << result;
  EXPECT_EQ(jsonInt(result, "frames"), frames) << result;
  EXPECT_EQ(jsonInt(result, "width"), w) << result;
  EXPECT_EQ(jsonInt(result, "height"), h) << result;
  auto bytes = mstest::readFile(raw);
  const size_t fsize = static_cast<size_t>(w * h * 3 / 2);
  // A 640x480 I420 picture takes 640 * 480 * 3 / 2 = 460800 bytes. Asserting the total makes sure
  // the loop below stays inside the file's bytes.
  ASSERT_EQ(bytes.size(), fsize * frames);
  double worst = 99;
  for (int n = 0; n < frames; ++n) {
    YuvPicture src;
    ms_yuv_buf_init_from_mblk(&src, sources[static_cast<size_t>(n)]);
    // The luma plane comes first in each decoded picture. psnrY reads w * h bytes in one run, so
    // this relies on the source rows lying w bytes apart.
    worst = std::min(worst, psnrY(bytes.data() + fsize * static_cast<size_t>(n), src.planes[0], w * h));
  }
  std::printf("mode %d: GStreamer decoded %d pictures, worst luma PSNR %.1f dB\n", mode, frames, worst);
  EXPECT_GE(worst, 30.0);
  for (msgb* m : sources) msgb_free(m);
}

void GStreamerH264ToUs(int mtu, const char* aggregate) {
  const int frames = 30;
  int port = 0;
  // The socket is bound before the peer starts, so packets wait in its buffer and no READY
  // handshake is needed.
  int fd = udpSocket(&port);
  mstest::PeerProcess gst({"/usr/bin/python3", MS_GST_VIDEO_PEER_SCRIPT, "send-h264", "--port", std::to_string(port),
                           "--count", std::to_string(frames), "--mtu", std::to_string(mtu), "--aggregate", aggregate});
  ASSERT_TRUE(gst.started());
  std::string result = vpeer::jsonLine(gst);
  ASSERT_FALSE(result.empty()) << "GStreamer did not run";
  ASSERT_EQ(gst.wait(std::chrono::seconds(30)), 0) << result;
  // Every packet is in our socket's buffer by now.
  mstest::FakeTicker tk;
  Node dec(&ms_h264_dec_desc);
  tk.attach(dec.f);
  int pictures = 0, packets = 0, fu = 0, stap = 0;
  std::vector<uint8_t> buf(65536);
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // A zero timeout means an empty buffer ends the loop. That works because the peer has already
    // exited and nothing more will arrive.
    if (poll(&p, 1, 0) <= 0) break;
    ssize_t n = recv(fd, buf.data(), buf.size(), 0);
    if (n < 12) continue;
    ++packets;
    msgb* m = mstest::makeMsg(buf.data() + 12, static_cast<int>(n - 12));
    // Undoes what sendRtp does: the big-endian timestamp goes to b_meta1 and the marker bit to
    // b_meta2.
    m->b_meta1 = (static_cast<uint32_t>(buf[4]) << 24) | (buf[5] << 16) | (buf[6] << 8) | buf[7];
    m->b_meta2 = (buf[1] & 0x80) ? 1 : 0;
    // The low five bits of the first payload byte are the H.264 packet type: 28 is an FU-A
    // fragment, 24 a STAP-A aggregate.
    const int t = buf[12] & 0x1F;
    if (t == 28) ++fu;
    if (t == 24) ++stap;
    ms_queue_put(&dec.in, m);
    ms_filter_process(dec.f);
    for (msgb* o : mstest::drain(&dec.out)) {
      YuvPicture y;
      ms_yuv_buf_init_from_mblk(&y, o);
      EXPECT_EQ(y.w, 320);
      EXPECT_EQ(y.h, 240);
      ++pictures;
      msgb_free(o);
    }
  }
  close(fd);
  tk.detach(dec.f);
  std::printf("mtu %d aggregate %s: %d packets (%d FU-A, %d STAP-A), %d pictures\n", mtu, aggregate, packets, fu, stap,
              pictures);
  EXPECT_EQ(pictures, frames);
  // The packet kinds are checked just where the settings should force them: a 400-byte MTU for
  // fragments, an aggregate mode for STAP-A.
  if (mtu < 600) {
    EXPECT_GT(fu, 0);
  }
  if (std::string(aggregate) != "none") {
    EXPECT_GT(stap, 0);
  }
}

// One of the older encoders at 352 × 288 into GStreamer's depayloader and decoder.
void OldCodecToGStreamer(MSFilterDesc* desc, const char* encoding, int pt, const char* chain) {
  const int w = 352, h = 288, frames = 20;
  mstest::TempDir dir;
  const int port = freePort();
  // The peer's recv-h264 command serves these codecs too, with the encoding, payload type and
  // decoding chain passed in. No output file is asked for, so picture count and size are checked
  // but not quality.
  mstest::PeerProcess gst({"/usr/bin/python3", MS_GST_VIDEO_PEER_SCRIPT, "recv-h264", "--port", std::to_string(port),
                           "--encoding", encoding, "--pt", std::to_string(pt), "--chain", chain});
  ASSERT_TRUE(gst.started());
  ASSERT_TRUE(gst.waitFor("READY", std::chrono::seconds(30))) << "GStreamer did not start";
  mstest::FakeTicker tk;
  Node enc(desc);
  if (std::string(encoding) == "H263-1998") ms_filter_call_method(enc.f, MS_FILTER_ADD_FMTP, const_cast<char*>("profile=0"));
  int b = 512000;
  ms_filter_call_method(enc.f, MS_FILTER_SET_BITRATE, &b);
  MSVideoSize vs{w, h};
  ms_filter_call_method(enc.f, MS_FILTER_SET_VIDEO_SIZE, &vs);
  tk.attach(enc.f);
  int sport = 0;
  int fd = udpSocket(&sport);
  uint16_t seq = 7;
  for (int n = 0; n < frames; ++n) {
    ms_queue_put(&enc.in, texture(w, h, n));
    tk.t.time = static_cast<uint64_t>(n) * 66;
    ms_filter_process(enc.f);
    while (msgb* p = ms_queue_get(&enc.out)) {
      sendRtp(fd, port, p, seq++, pt);
      msgb_free(p);
    }
  }
  tk.detach(enc.f);
  close(fd);
  std::string result = vpeer::jsonLine(gst);
  ASSERT_FALSE(result.empty());
  EXPECT_EQ(gst.wait(std::chrono::seconds(30)), 0) << result;
  std::printf("%s: %s\n", encoding, result.c_str());
  // One picture may be missing, so 19 of 20 pass; the H.264 test wants all of its pictures.
  EXPECT_GE(jsonInt(result, "frames"), frames - 1) << result;
  EXPECT_EQ(jsonInt(result, "width"), w) << result;
  EXPECT_EQ(jsonInt(result, "height"), h) << result;
}

}  // namespace vpeer

TEST(GstVideoInterop, GStreamerDecodesOurH264ModeZero) { vpeer::OurH264ToGStreamer(0); }
TEST(GstVideoInterop, GStreamerDecodesOurH264ModeOne) { vpeer::OurH264ToGStreamer(1); }
TEST(GstVideoInterop, WeDecodeGStreamersH264) { vpeer::GStreamerH264ToUs(1400, "none"); }
TEST(GstVideoInterop, WeDecodeGStreamersFuA) { vpeer::GStreamerH264ToUs(400, "none"); }
// Aggregation is switched on at the larger MTU, where several small units fit into one packet.
TEST(GstVideoInterop, WeDecodeGStreamersStapA) { vpeer::GStreamerH264ToUs(1400, "zero-latency"); }

// 96 is from the dynamic payload type range, so the encoding name has to tell the peer what it
// carries; 34 and 26 below are the static numbers for H263 and JPEG.
TEST(GstVideoInterop, GStreamerDecodesOurH263Plus) {
  vpeer::OldCodecToGStreamer(&ms_h263_enc_desc, "H263-1998", 96, "rtph263pdepay ! avdec_h263");
}
TEST(GstVideoInterop, GStreamerDecodesOurH263Rfc2190) {
  vpeer::OldCodecToGStreamer(&ms_h263_old_enc_desc, "H263", 34, "rtph263depay ! avdec_h263");
}
TEST(GstVideoInterop, GStreamerDecodesOurJpeg) {
  vpeer::OldCodecToGStreamer(&ms_mjpeg_enc_desc, "JPEG", 26, "rtpjpegdepay ! jpegdec");
}
TEST(GstVideoInterop, GStreamerDecodesOurMpeg4) {
  vpeer::OldCodecToGStreamer(&ms_mpeg4_enc_desc, "MP4V-ES", 96, "rtpmp4vdepay ! avdec_mpeg4");
}
