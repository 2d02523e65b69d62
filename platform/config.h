// Values that a deployment supplies: server hosts, the signalling cipher's fixed key words and a
// few names and secrets shared with the back end. Read from a small "name = value" file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// One set of configuration values. Built-in values point at the local development servers on
// 127.0.0.1, so a fresh checkout talks to scripts/run.sh's servers without a file.
//
// File format (Library/Preferences/zuna.conf, or the file named by $ZUNA_CONFIG): one
// "name = value" per line; blank lines and lines starting with '#' are ignored; a value may be put
// in double quotes to keep blanks at its ends; there are no comments after a value. Unknown names
// and bad values are reported (by name and line, never by value) and leave the built-in value.
// Host values are "host" or "host:port" as the matching setting holds them.
//
// A Config is immutable once built; current() hands out a shared snapshot, so readers on any
// thread keep a consistent set even while a test installs another.
class Config {
 public:
  // The fixed words k0, k1 and k3 of a 2-cycle XTEA key (k2 travels in each frame).
  struct KeyWords {
    uint32_t k0 = 0;
    uint32_t k1 = 0;
    uint32_t k3 = 0;
    bool operator==(const KeyWords&) const = default;
  };

  struct LoadReport {
    bool ok = true;                    // false: the file could not be read or had bad lines
    std::filesystem::path file;        // the file looked at
    bool found = false;                // false: no file, built-in values in use
    std::vector<std::string> problems; // one text per bad line; never holds a value
  };

  Config();  // the built-in values

  // Applies |text| over the current values; returns the problems found.
  std::vector<std::string> apply(std::string_view text);
  // Reads |file| into a new Config built on the built-in values.
  static Config fromFile(const std::filesystem::path& file, LoadReport* report);

  // The process's configuration (the built-in values until something is installed).
  static std::shared_ptr<const Config> current();
  // Installs |config| (nullptr: the built-in values). Tests install their own.
  static void setCurrent(std::shared_ptr<const Config> config);
  // $ZUNA_CONFIG when set, else Library/Preferences/zuna.conf under the sandbox root.
  static std::filesystem::path defaultFile();
  // Reads defaultFile(), installs the result and logs what happened (names only).
  static LoadReport loadAtStart();

  // Signalling server host chosen when the region is China ("cn", "ch", "chn").
  const std::string& signallingHostChina() const { return signallingHostChina_; }
  // Signalling server host for every other region, and when "TovoServerIP" is unset.
  const std::string& signallingHostInternational() const { return signallingHostInternational_; }
  // HTTP API host ("PHPServerIP" and its built-in value); URLs are "http://<host>/onair/...".
  const std::string& httpApiHost() const { return httpApiHost_; }
  // General walkie-talkie server ("RWTServerIP" built-in value).
  const std::string& walkieTalkieHost() const { return walkieTalkieHost_; }
  // Walkie-talkie servers for the Asian (zh, ja, ko, my) and European radio languages.
  const std::string& walkieTalkieHostAsia() const { return walkieTalkieHostAsia_; }
  const std::string& walkieTalkieHostEurope() const { return walkieTalkieHostEurope_; }
  // STUN server ("myLocalSTUNServer" built-in value).
  const std::string& stunHost() const { return stunHost_; }
  // The developer page's two alternative signalling hosts ("debug.signal.server.1" and ".2").
  const std::string& debugSignalServer1() const { return debugSignalServer1_; }
  const std::string& debugSignalServer2() const { return debugSignalServer2_; }
  // Conference server ("myConferenceServerAddress" and "joinChatroomServer" built-in value).
  const std::string& conferenceHost() const { return conferenceHost_; }
  // Port of the attachment servers that a received message names by bare address ("80").
  const std::string& attachmentPort() const { return attachmentPort_; }
  // Further hosts (comma-separated "host" or "host:port") that received attachments may come
  // from, besides the HTTP API host and the own attachment server.
  const std::string& attachmentHosts() const { return attachmentHosts_; }
  // The largest file the attachment server's upload scripts take, in bytes ("attachment.max.bytes",
  // the development server's 64 MiB by default); 0 when the limit is not known.
  uint64_t attachmentMaxBytes() const;
  // Broadcast conference server host (used with port 8443).
  const std::string& broadcastConferenceHost() const { return broadcastConferenceHost_; }
  // The two video-call signalling hosts (used with port 8443): the first for the reply
  // "Done=ww", the second for "Done=bc".
  const std::string& videoSignallingHostFirst() const { return videoSignallingHostFirst_; }
  const std::string& videoSignallingHostSecond() const { return videoSignallingHostSecond_; }
  // Host of the conference back end's HTTP scripts.
  const std::string& conferenceBackendHost() const { return conferenceBackendHost_; }
  // Host of the back end's scripts over HTTPS (the phone legs); the HTTP host when unset.
  const std::string& conferenceBackendTlsHost() const {
    return conferenceBackendTlsHost_.empty() ? conferenceBackendHost_ : conferenceBackendTlsHost_;
  }
  // Nickname prefix of the support account (no call notice is sent to it).
  const std::string& supportNicknamePrefix() const { return supportNicknamePrefix_; }
  // Account-name prefix that the support account accepts calls from.
  const std::string& supportCallerPrefix() const { return supportCallerPrefix_; }
  // Demo account name for which the address book is never used.
  const std::string& demoAccountName() const { return demoAccountName_; }
  // Server of the web-call pictures ("/onair/profiles/ads/<name>.png").
  const std::string& webCallHost() const { return webCallHost_; }
  // PEM bundle of the CA certificates the HTTP client trusts instead of the system's (empty: the
  // system's). Certificate and host-name checks stay on either way.
  const std::string& httpCaFile() const { return httpCaFile_; }
  // The trusted roots of SIP over TLS (the application's "rootca" resource); "" for none.
  const std::string& sipCaFile() const { return sipCaFile_; }
  // Host of the HTTP API over TLS ("host" or "host:port"): the calls that carry a password,
  // a token or credit go to "https://<this>/onair/...". Empty: the HTTP API host on port 443.
  const std::string& httpApiTlsHost() const { return httpApiTlsHost_; }
  // Host of the timeline back end over TLS (the address-book match); empty: the TLS host above.
  const std::string& timelineHost() const { return timelineHost_; }
  // "timeline.tls" ("on"; default off): the timeline's likes, deletes, posts, uploads and photos go
  // over HTTPS too; the upload host is then reached on "attachment.tls.port".
  bool timelineTls() const { return timelineTls_ == "on" || timelineTls_ == "true" || timelineTls_ == "yes" || timelineTls_ == "1"; }
  // Port of the attachment servers over TLS ("attachment.tls.port", default "443").
  const std::string& attachmentTlsPort() const { return attachmentTlsPort_; }
  // Base addresses ("http://host:port" or "https://host:port") of the home-guard device status
  // server and the smart switch control server; both plain HTTP to the dev server by default.
  const std::string& homeStatusUrl() const { return homeStatusUrl_; }
  const std::string& homeSwitchUrl() const { return homeSwitchUrl_; }
  // The folder where the mail composer's Send leaves each mail as an .eml file; empty: this
  // device cannot send mail.
  const std::string& mailOutbox() const { return mailOutbox_; }
  // Lets those calls go over plain http to a server without TLS ("on"; default off); each such
  // call then logs a warning.
  bool httpApiPlainSecrets() const {
    return httpApiPlainSecrets_ == "on" || httpApiPlainSecrets_ == "true" || httpApiPlainSecrets_ == "yes" ||
           httpApiPlainSecrets_ == "1";
  }

  // Sound cards of the media engine (kwvoip/media/ms_au_card.h): the card calls use, the back
  // end of the device cards ("auto", "alsa", "virtual"), their ALSA PCM, and the virtual card's
  // capture ("silence", "sine:<Hz>", "wav:<path>", "pipe:<path>") and playback ("ring",
  // "wav:<path>").
  const std::string& soundCard() const { return soundCard_; }
  const std::string& soundDevice() const { return soundDevice_; }
  const std::string& soundAlsaDevice() const { return soundAlsaDevice_; }
  const std::string& soundVirtualCapture() const { return soundVirtualCapture_; }
  const std::string& soundVirtualPlayback() const { return soundVirtualPlayback_; }
  // The audio stream's debug profile file (tuning values such as relay detection); unset: none.
  const std::string& mediaDebugProfile() const { return mediaDebugProfile_; }
  // "video.stamps.log": "on" logs every camera picture's stamp as it is captured and every new
  // stamp the call's remote view shows (latency figures between programs); "off" by default.
  bool videoStampsLog() const { return switchedOn(videoStampsLog_); }

  // "log.file": "mood" lets the user's mood text turn on the log file in Documents; "off" (the
  // default) never writes one.
  bool logFileByMood() const { return logFile_ == "mood"; }
  // "push.dev.poll": seconds between the development poller's fetches of this device's queued
  // pushes from the development HTTP API server; 0 (the default): no poller.
  int pushDevPollSeconds() const;
  // "upnp.media.ports": "on" (the default) maps the media ports on the home gateway by UPnP after
  // each login; "off" never searches for a gateway (test set-ups and the development servers).
  bool upnpMediaPorts() const {
    return upnpMediaPorts_ != "off" && upnpMediaPorts_ != "false" && upnpMediaPorts_ != "no" &&
           upnpMediaPorts_ != "0";
  }
  // "composer.sms", "composer.mail": whether this device can send text messages and mail (the
  // invitations' composers); "on" by default, "off" as on a device without them.
  bool canSendText() const { return switchedOn(composerSms_); }
  bool canSendMail() const { return switchedOn(composerMail_); }
  // "webrtc.engine": the peer connections of the video rooms: "gst" (the default, GStreamer's
  // webrtcbin) or "fake" (scripted descriptions and candidates, for logic tests).
  const std::string& webrtcEngine() const { return webrtcEngine_; }
  // "webrtc.ice.addresses": comma-separated local addresses the video rooms' ICE agent gathers
  // on ("" for all of the machine's).
  const std::string& webrtcIceAddresses() const { return webrtcIceAddresses_; }
  // "webrtc.video.codecs": the video codecs the gst back end offers and answers with, in order,
  // comma-separated, of "VP9" and "VP8" ("VP9,VP8" by default).
  const std::string& webrtcVideoCodecs() const { return webrtcVideoCodecs_; }
  // The TURN server of the video rooms' peer connections ("turn.host", port 3478) and its two
  // accounts: the TCP entry's ("turn.tcp.user", "turn.tcp.credential") and the UDP entry's
  // ("turn.udp.user", "turn.udp.credential"). The credentials are secrets: never logged.
  const std::string& turnHost() const { return turnHost_; }
  const std::string& turnTcpUser() const { return turnTcpUser_; }
  const std::string& turnTcpCredential() const { return turnTcpCredential_; }
  const std::string& turnUdpUser() const { return turnUdpUser_; }
  const std::string& turnUdpCredential() const { return turnUdpCredential_; }
  // Position of the location source: "none", "fixed:<lat>,<lon>" (degrees) or
  // "script:<file>" (lines "<seconds> <lat> <lon>", times from the source's start).
  const std::string& locationSource() const { return locationSource_; }
  // The per-axis offsets (millionths of a degree) the position script adds to a friend's
  // position; the development server uses the same built-in values.
  int32_t locationOffsetLatitude() const { return locationOffsetLat_; }
  int32_t locationOffsetLongitude() const { return locationOffsetLon_; }
  // The fake Google user of the sign-in stand-in: "<decimal id>,<e-mail>"; empty: none.
  const std::string& googleFakeUser() const { return googleFakeUser_; }
  // Host of the Facebook Graph requests (https), played by the development HTTP server.
  const std::string& facebookGraphHost() const { return facebookGraphHost_; }
  // The product's Facebook application id, and the web-site and logo addresses its feed
  // invitation carries.
  const std::string& facebookAppId() const { return facebookAppId_; }
  const std::string& productSiteUrl() const { return productSiteUrl_; }
  const std::string& productLogoUrl() const { return productLogoUrl_; }
  // Host of the SMS scripts ("/onair/sms/sms.php"); empty: the HTTP API host.
  const std::string& smsHost() const { return smsHost_; }
  // Host of the exchange-rate service ("/currency?from=USD&to=<code>"); empty: none, no
  // exchange rate is ever requested.
  const std::string& exchangeRateHost() const { return exchangeRateHost_; }
  // Host ("host" or "host:port", port 15000 when none) that the call engine writes a few bytes to
  // when the network looks down, to bring the connection up; empty: none, nothing is sent.
  const std::string& networkKickHost() const { return networkKickHost_; }

  // Secrets: never log or show these.
  // Key of the account passwords derived from a Google or Facebook identity; empty: those
  // sign-ups are refused.
  const std::string& signInSecret() const { return signInSecret_; }
  // The code the older password retrieval sends (a setting of the deployment).
  const std::string& passwordRetrievalCode() const { return passwordRetrievalCode_; }
  // The signalling channel's fixed cipher words (shared with the signalling and walkie-talkie
  // servers).
  KeyWords channelKeyWords() const { return channelKeyWords_; }
  // The fixed words of web-call links; each word the file does not set is the channel's.
  KeyWords linkKeyWords() const;
  // Conference access password (13 characters) and the 32-character AES key of the conference
  // back end's enciphered fields. Only the configuration file sets them; while either is unset
  // (empty) the program starts no conference.
  const std::string& conferencePassword() const { return conferencePassword_; }
  const std::string& conferenceCipherKey() const { return conferenceCipherKey_; }
  bool conferenceConfigured() const { return !conferencePassword_.empty() && conferenceCipherKey_.size() == 32; }

 private:
  friend struct ConfigTable;
  std::string signallingHostChina_;
  std::string signallingHostInternational_;
  std::string httpApiHost_;
  std::string walkieTalkieHost_;
  std::string walkieTalkieHostAsia_;
  std::string walkieTalkieHostEurope_;
  std::string stunHost_;
  std::string conferenceHost_;
  std::string attachmentPort_;
  std::string attachmentHosts_;
  std::string attachmentMaxBytes_;
  std::string broadcastConferenceHost_;
  std::string videoSignallingHostFirst_;
  std::string videoSignallingHostSecond_;
  std::string conferenceBackendHost_;
  std::string conferenceBackendTlsHost_;
  std::string supportNicknamePrefix_;
  std::string supportCallerPrefix_;
  std::string demoAccountName_;
  std::string timelineHost_;
  std::string timelineTls_;
  std::string attachmentTlsPort_ = "443";
  std::string webCallHost_;
  std::string httpCaFile_;
  std::string sipCaFile_;
  std::string httpApiTlsHost_;
  std::string httpApiPlainSecrets_;
  std::string soundCard_;
  std::string soundDevice_ = "auto";
  std::string soundAlsaDevice_ = "default";
  std::string soundVirtualCapture_ = "silence";
  std::string soundVirtualPlayback_ = "ring";
  std::string mediaDebugProfile_;
  std::string videoStampsLog_ = "off";
  std::string logFile_ = "off";
  std::string pushDevPoll_ = "0";
  std::string upnpMediaPorts_ = "on";
  std::string composerSms_ = "on", composerMail_ = "on";
  static bool switchedOn(const std::string& v) { return v != "off" && v != "false" && v != "no" && v != "0"; }
  std::string webrtcEngine_ = "gst";
  std::string webrtcIceAddresses_;
  std::string webrtcVideoCodecs_ = "VP9,VP8";
  std::string turnHost_ = "127.0.0.1";
  std::string turnTcpUser_ = "mortiv";
  std::string turnTcpCredential_ = "mortiv";
  std::string turnUdpUser_ = "quendrix";
  std::string turnUdpCredential_ = "quendrix";
  std::string locationSource_ = "none";
  int32_t locationOffsetLat_ = 1234567;
  int32_t locationOffsetLon_ = 2345678;
  std::string googleFakeUser_;
  std::string facebookGraphHost_;
  std::string facebookAppId_ = "zuna-dev";
  std::string homeStatusUrl_ = "http://127.0.0.1:8080";
  std::string homeSwitchUrl_ = "http://127.0.0.1:8080";
  std::string mailOutbox_;
  std::string productSiteUrl_ = "https://zuna.example.org/";
  std::string productLogoUrl_ = "https://zuna.example.org/logo.png";
  std::string smsHost_;
  std::string exchangeRateHost_;
  std::string networkKickHost_;
  std::string signInSecret_;
  std::string passwordRetrievalCode_ = "604721";
  KeyWords channelKeyWords_;
  std::optional<uint32_t> linkK0_, linkK1_, linkK3_;
  std::string conferencePassword_;
  std::string conferenceCipherKey_;
  std::string debugSignalServer1_ = "127.0.0.1";
  std::string debugSignalServer2_ = "127.0.0.2";
};

}  // namespace platform
