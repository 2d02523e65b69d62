// The video codec preference on session descriptions.
#include <gtest/gtest.h>

#include "platform/log.h"
#include "video/ard_sdp_utils.h"

namespace {

struct Case {
  const char* name;
  std::string in;
  std::string out;  // the expected text
  const char* log;  // a line expected in the log ("" for none)
};

TEST(ARDSDPUtilsTest, MovesThePreferredCodecToTheFrontOfTheVideoLine) {
  const std::string head = "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n";
  // Comes before the video line in the typical offer, so that its payload type 111 can be seen to
  // stay as it is.
  const std::string audio = "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=rtpmap:111 opus/48000/2\r\n";
  // The payload type is taken from an rtpmap that names exactly VP9, with a rate and nothing after
  // it but an optional "/2" part; the other forms here leave the text unchanged. It moves to the
  // front and the rest keep their order: 96 97 98 99 with 98 preferred becomes 98 96 97 99. An
  // rtpmap met before the video line gives way to a later one, so 102 wins over 100; after the
  // line the first match counts.
  const Case cases[] = {
      {"typical offer", head + audio + "m=video 9 UDP/TLS/RTP/SAVPF 96 97 98 99\r\na=rtpmap:96 VP8/90000\r\na=rtpmap:98 VP9/90000\r\n",
       head + audio + "m=video 9 UDP/TLS/RTP/SAVPF 98 96 97 99\r\na=rtpmap:96 VP8/90000\r\na=rtpmap:98 VP9/90000\r\n", ""},
      {"no video line", head + audio, head + audio, "No m=video line, so can't prefer VP9"},
      {"no VP9 rtpmap", head + "m=video 9 RTP/SAVPF 96\r\na=rtpmap:96 VP8/90000\r\n",
       head + "m=video 9 RTP/SAVPF 96\r\na=rtpmap:96 VP8/90000\r\n", "No rtpmap for VP9"},
      {"three-part video line", head + "m=video 9 RTP/SAVPF\r\na=rtpmap:98 VP9/90000\r\n",
       head + "m=video 9 RTP/SAVPF\r\na=rtpmap:98 VP9/90000\r\n", "Wrong SDP media description format"},
      {"two VP9 rtpmaps after the video line: the first", "m=video 9 P 96 98 100\r\na=rtpmap:98 VP9/90000\r\na=rtpmap:100 VP9/90000\r\n",
       "m=video 9 P 98 96 100\r\na=rtpmap:98 VP9/90000\r\na=rtpmap:100 VP9/90000\r\n", ""},
      {"two VP9 rtpmaps before the video line: the later", "a=rtpmap:100 VP9/90000\r\na=rtpmap:102 VP9/90000\r\nm=video 9 P 96 100 102\r\n",
       "a=rtpmap:100 VP9/90000\r\na=rtpmap:102 VP9/90000\r\nm=video 9 P 102 96 100\r\n", ""},
      {"preferred payload last on a line with a carriage return", "m=video 9 P 96 98\r\na=rtpmap:98 VP9/90000\r\n",
       "m=video 9 P 98 96\r\na=rtpmap:98 VP9/90000\r\n", ""},
      {"line feeds only", "m=video 9 P 96 98\na=rtpmap:98 VP9/90000/2\n", "m=video 9 P 98 96\na=rtpmap:98 VP9/90000/2\n", ""},
      {"already first", "m=video 9 P 98 96\r\na=rtpmap:98 VP9/90000\r\n", "m=video 9 P 98 96\r\na=rtpmap:98 VP9/90000\r\n", ""},
      {"rtpmap with text after the rate", "m=video 9 P 96 98\r\na=rtpmap:98 VP9/90000 x\r\n",
       "m=video 9 P 96 98\r\na=rtpmap:98 VP9/90000 x\r\n", "No rtpmap for VP9"},
      {"rtpmap without a rate", "m=video 9 P 96 98\r\na=rtpmap:98 VP9\r\n", "m=video 9 P 96 98\r\na=rtpmap:98 VP9\r\n", "No rtpmap for VP9"},
      {"codec name in lower case", "m=video 9 P 96 98\r\na=rtpmap:98 vp9/90000\r\n", "m=video 9 P 96 98\r\na=rtpmap:98 vp9/90000\r\n",
       "No rtpmap for VP9"},
      {"VP90 is another codec", "m=video 9 P 96 98\r\na=rtpmap:98 VP90/90000\r\n", "m=video 9 P 96 98\r\na=rtpmap:98 VP90/90000\r\n",
       "No rtpmap for VP9"},
  };
  for (const auto& c : cases) {
    std::string log;
    platform::Log::setCaptureForTesting(&log);
    // The type is Answer in each case, so that the check below can see it carried over to the new
    // description.
    auto out = ARDSDPUtils::descriptionForDescriptionPreferredVideoCodec(RTCSessionDescription(RTCSdpType::Answer, c.in), "VP9");
    platform::Log::setCaptureForTesting(nullptr);
    // The whole text is compared, so line endings count too: the carriage return must stay at the
    // end of the line when the last payload type, 98, moves forward.
    EXPECT_EQ(out.sdp, c.out) << c.name;
    EXPECT_EQ(out.type, RTCSdpType::Answer) << c.name;
    // An empty text asks for no particular log line.
    if (*c.log) {
      EXPECT_NE(log.find(c.log), std::string::npos) << c.name << ": " << log;
    }
  }
}

}  // namespace
