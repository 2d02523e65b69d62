// The timeline's reply reader: XHStoreManager turns the read script's marker text into XHAlbum
// posts; the field decoding that the comments page shares.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "photos/image_util.h"

// The texts and text lists of a timeline post. The posts of one read keep theirs in one store,
// which goes when the last of those posts goes; any other post keeps them on the heap. The store
// is not locked: the posts of a read are changed on one thread only (the main thread).
using TimelineText = std::pmr::string;
using TimelineTexts = std::pmr::vector<std::pmr::string>;

// One timeline post; plain model, filled by the parser only.
struct XHAlbum {
  XHAlbum() = default;
  // A post whose texts are kept in |store|, which must outlive it.
  explicit XHAlbum(std::pmr::memory_resource* store)
      : userName(store), profileAvatarUrlString(store), albumShareContent(store), albumSharePhotos(store) {}
  // A copy keeps its texts on the heap, so it may outlive the post's read. Moving copies too: a
  // moved post would take its read's store along without keeping it.
  XHAlbum(const XHAlbum&) = default;
  XHAlbum& operator=(const XHAlbum&) = default;

  int32_t userid = 0;
  // Whose photo shows beside the post: 0 for the user's own (DQImageUtil::photo(0)), else the
  // writer's index.
  int64_t userImageIdx = 0;
  TimelineText userName;
  TimelineText profileAvatarUrlString;
  TimelineText albumShareContent;
  TimelineTexts albumSharePhotos;
  // Raw "<F>" comment strings of the live comments; absent when the post's comment part is empty.
  std::optional<TimelineTexts> albumShareComments;
  // Liker indexes as sent; absent when the like part is empty.
  std::optional<TimelineTexts> albumShareLikes;
  std::chrono::system_clock::time_point timestamp;
  int32_t postid = 0;
  int32_t likeCount = 0;

  DQImage userImage() const { return DQImageUtil::photo(userImageIdx); }
  // The picture name a view shows for |idx|'s photo: its file when there is one, else "avatar@2x".
  static std::string photoName(int64_t idx);
};
using XHAlbumPtr = std::shared_ptr<XHAlbum>;

// A comment model that no screen creates (comments travel as raw strings).
struct XHComment {
  std::string userName;
  std::string comment;
  int32_t idx = 0;
  int32_t postidx = 0;
};

// Process-wide reader. Main thread only (the read request's completion); created once.
class XHStoreManager {
 public:
  static XHStoreManager& shareStoreManager();

  // The live posts of a read reply, in reply order; no text gives none. Posts with fewer than ten
  // fields are skipped (the photo host and the writer's name would be missing). The posts share
  // one store for their texts, freed with the last of them.
  std::vector<XHAlbumPtr> getCommentConfigureArray(const std::optional<std::string>& text) const;

  // "+" → blank, then percent escapes read as UTF-8; nothing when an escape is malformed or the
  // result is not valid UTF-8.
  static std::optional<std::string> Decode(std::string_view text);
  // Decode into |out| (its room kept); false, |out| then holding anything, when Decode gives
  // nothing.
  static bool decodeInto(std::string_view text, std::string& out);
  static bool decodeInto(std::string_view text, TimelineText& out);
  // The integer value of the leading digits after optional blanks and sign; 0 when none
  // (saturating at the 32-bit limits).
  static int32_t leadingInt(std::string_view text);
  // The photo address of a stored name on a photo host, or nothing when the host is not one the
  // program takes attachments from, or the name is not a plain file name. With "timeline.tls"
  // on, over HTTPS on the attachment servers' TLS port.
  static std::optional<std::string> photoUrl(const std::string& host, std::string_view name);
  // The address of the photo folder on |host| ("…/onair/timeline/"), or nothing (as above).
  static std::optional<std::string> photoBase(const std::string& host);

  void setMySelfnickName(std::string name) { mySelfnickName_ = std::move(name); }
  const std::string& mySelfnickName() const { return mySelfnickName_; }
  // The own index the writer photo is chosen by; the setting "myIDX" unless set.
  void setMyIDX(std::optional<int32_t> idx) { myIDX_ = idx; }
  int32_t myIDX() const;

 private:
  XHStoreManager() = default;
  std::string mySelfnickName_;
  std::optional<int32_t> myIDX_;
};
