// The chat page's stand-ins on the console: "chat", "say", "attach", "pick" and "forward".
#include "cli/chat_console.h"

#include <sstream>
#include <vector>

#include "cli/console.h"
#include "cli/send_console.h"
#include "http/files.h"
#include "messaging/mq_album_table_view_controller.h"
#include "messaging/msg_page_board.h"
#include "messaging/xd_msg_page_view_controller.h"
#include "messaging/send_helper.h"
#include "platform/paths.h"
#include "service/dq_service.h"
#include "ui/navigation_controller.h"

namespace cli {
namespace chatconsole {
namespace {

// What the tool menu opened and a "pick" answers.
enum class Picker { None, Album, Camera, Preview, Movie, Recorder, FileManager };
// attach sets this and pick reads it to decide what its paths mean, so it has to outlive a single
// command. chat clears it, so a pick typed in a new conversation cannot answer a picker opened in
// the last one.
Picker gPicker = Picker::None;

// Splits on blanks with no quoting, so a path that contains a blank arrives as two words and fails
// the commands that want exactly one.
std::vector<std::string> words(const std::string& args) {
  std::istringstream in(args);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// Inner blanks stay, so "Ann Lee \r" becomes "Ann Lee" and a user name of several words can be
// looked up. Text of nothing but tabs passes the loop untouched and is turned into an empty string
// by the npos test.
std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ')) s.pop_back();
  const size_t b = s.find_first_not_of(" \t");
  return b == std::string::npos ? std::string() : s.substr(b);
}

// The chat page on screen: the newer one when it shows (or a page it opened shows over it), else
// the chat page opened last. Both send by the same road.
std::shared_ptr<ChatSendingRoad> openPage() {
  // A loaded view is not enough, since the page may be loaded and yet off screen. Its own window
  // shows that it is in front; the navigation controller's window covers the case where another
  // page lies over it.
  if (auto newer = XDMsgPageViewController::instance(); newer && newer->isViewLoaded()) {
    auto* nav = newer->navigationController();
    if (newer->view()->window() || (nav && nav->isViewLoaded() && nav->view()->window())) return newer;
  }
  return MsgPageBoard::instance();
}

// Copies |path| into Documents under a free plain name; the name, or why not.
struct Copied {
  std::string name;
  std::string error;
};
// Exactly one of the two fields is filled, and callers tell failure by an empty name. The
// error_code overloads keep a bad path from throwing out of the command.
Copied copyIntoDocuments(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path source(path);
  if (!std::filesystem::is_regular_file(source, ec)) return {{}, "no such file \"" + path + "\""};
  auto base = httpPlainFileName(source.filename().string());
  if (!base) return {{}, "\"" + path + "\" has no plain file name"};
  const auto name = sendconsole::freeDocumentsName(*base);
  const auto target = platform::Paths::documents() / name;
  // The error of this step is not looked at, because copy_file sets ec anew and fails by itself
  // when the folder is missing.
  std::filesystem::create_directories(target.parent_path(), ec);
  // Without copy options an existing target is an error and is not overwritten, which is why a
  // free name is sought first.
  if (!std::filesystem::copy_file(source, target, ec) || ec) return {{}, "\"" + path + "\" could not be copied"};
  return {name.string(), {}};
}

// The page's answer to the last action: its alert when it refused, else nothing.
std::string answer(const std::shared_ptr<ChatSendingRoad>& page, const std::string& command) {
  return page->lastAlert().empty() ? std::string() : command + ": " + page->lastAlert();
}

}  // namespace

void resetForTesting() { gPicker = Picker::None; }

std::string chat(const std::string& args) {
  const std::string who = trimmed(args);
  if (who.empty()) return "chat: chat <user>";
  auto idx = sendconsole::conversationOf(who);
  if (!idx) return "chat: no user \"" + who + "\"";
  if (!DQService::exists()) return "chat: not logged in";
  // Cleared only after the user and the login have been checked, so a mistyped name leaves an open
  // picker answerable.
  gPicker = Picker::None;
  DQService::sharedService().launchMsgPage(*idx, true);
  return {};
}

// Only line ends are cut from the text; unlike trimmed, this leaves spaces alone because they
// belong to the message.
std::string say(const std::string& args) {
  auto page = openPage();
  if (!page) return "say: no chat page is open (chat <user>)";
  std::string text = args;
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
  if (text.empty()) return "say: say <text>";
  // The text reaches the page only through inputText, as the action itself is handed an empty
  // string. The assignment must therefore come before the call.
  page->inputText = text;
  // A text stored and sent clears the page's alert; a refused one leaves why.
  page->sendTextAction("");
  return answer(page, "say");
}

// Each branch notes in gPicker which picker is open and returns a hint for the next step; the
// sending is left to pick. Only the album and the recorder also start something on the page here.
// An unknown word changes nothing, so an earlier picker stays open.
std::string attach(const std::string& args) {
  auto page = openPage();
  if (!page) return "attach: no chat page is open (chat <user>)";
  const std::string what = trimmed(args);
  if (what == "album") {
    // ChatSendingRoad is a separate interface, so this casts across to the view controller that
    // has to present the list. The test comes before gPicker is set, so a refusal does not leave
    // the console waiting for an album.
    auto* shown = dynamic_cast<ui::ViewController*>(page.get());
    if (!shown) return "attach: the chat page shows no album list";
    gPicker = Picker::Album;
    page->openAlbumList(*shown);
    return "album open: row 0 <album>, tap albumPicture-<n>..., tap pickerDone; or pick <picture>...";
  }
  if (what == "camera") {
    gPicker = Picker::Camera;
    return "camera open: pick <picture>";
  }
  if (what == "movie") {
    gPicker = Picker::Movie;
    return "movie picker open: pick <movie>";
  }
  if (what == "record" || what == "voice") {
    gPicker = Picker::Recorder;
    page->openRecorder();
    return "recording: pick <voice file> to finish, pick cancel to drop it";
  }
  if (what == "file") {
    gPicker = Picker::FileManager;
    return "file manager open: pick <file>";
  }
  return "attach: attach album|camera|movie|record|voice|file";
}

// Works as a small state machine over gPicker: the value chooses the case, and the case either
// clears it, moves it on (Camera to Preview) or leaves it so that the command can be repeated with
// better arguments.
std::string pick(const std::string& args) {
  auto page = openPage();
  if (!page) return "pick: no chat page is open (chat <user>)";
  const auto paths = words(args);
  // The media sheet's album choice opened the album list without the console.
  if (gPicker == Picker::None && page->albumList()) gPicker = Picker::Album;
  // The case is chosen from a copy, since the branches change gPicker while they run.
  const Picker picker = gPicker;
  switch (picker) {
    case Picker::None:
      return "pick: nothing to pick for (attach album|camera|movie|record|voice|file)";
    case Picker::Album: {
      if (paths.empty()) return "pick: pick <picture>...";
      auto list = page->albumList();
      if (!list) {
        gPicker = Picker::None;
        return "pick: the album list was closed; nothing sent";
      }
      std::vector<std::filesystem::path> pictures;
      // The whole list is tested before anything is sent. With "a.png bad.txt" the second path
      // ends the command, a.png is not sent, and the picker stays Album for another try.
      for (const auto& p : paths) {
        if (!DQImage::imageWithContentsOfFile(p)) return "pick: \"" + p + "\" is no picture that can be read; nothing sent";
        pictures.emplace_back(p);
      }
      gPicker = Picker::None;
      // As the album's picker hands its ticked pictures to the list.
      list->sendPhotos(pictures);
      return {};
    }
    case Picker::Camera: {
      // A wrong count or an unreadable picture returns with gPicker still at Camera, so the next
      // pick tries again without a new attach.
      if (paths.size() != 1) return "pick: pick <picture>";
      auto image = DQImage::imageWithContentsOfFile(paths[0]);
      if (!image) return "pick: \"" + paths[0] + "\" is no picture that can be read; nothing sent";
      // The three values are the media type, the picture and the path. A photo fills the second
      // and leaves the path empty; the movie case below does the reverse.
      page->imagePickerControllerDidFinishPickingMediaWithInfo({"public.image", image, {}});
      // When no preview came up, the page's alert is the only explanation to pass on, and the
      // picker stays Camera.
      if (!page->previewOpen()) return answer(page, "pick");
      // A camera picture thus takes two picks: the first hands over the photo, the second answers
      // the preview.
      gPicker = Picker::Preview;
      return "preview in the file viewer: pick (or tap fileViewer.send) sends it as taken; tap fileViewer.edit, "
             "draw, tap fileViewer.edit sends the drawing; pick <edited picture> sends that";
    }
    case Picker::Preview: {
      // Cleared before anything else, because a preview is answered once, whichever branch below
      // runs.
      gPicker = Picker::None;
      if (!page->previewOpen()) return "pick: the preview was closed; nothing sent";
      // The viewer is reached through MsgPageBoard only. With any other kind of page the cast
      // gives null, and the branches below go on without a viewer.
      auto board = std::dynamic_pointer_cast<MsgPageBoard>(page);
      auto viewer = board ? board->photoViewer() : nullptr;
      if (paths.empty()) {
        // What the viewer's Send does; without a viewer, the page's own answer.
        if (viewer) {
          viewer->addPickUpBoardView();
        } else {
          page->zhijieSendPhoto();
        }
        return answer(page, "pick");
      }
      // Only the first path counts here. The page is given a name inside Documents and not the
      // typed path, so the edited picture has to be copied in first.
      auto copied = copyIntoDocuments(paths[0]);
      if (copied.name.empty()) return "pick: " + copied.error;
      page->jianjieSendPhoto({{"editPhoto", copied.name}});
      // The edited picture was handed to the page directly, past the viewer, so the viewer is
      // taken off the navigation stack here.
      if (viewer && viewer->navigationController()) viewer->navigationController()->popViewController(true);
      return answer(page, "pick");
    }
    case Picker::Movie:
      gPicker = Picker::None;
      if (paths.size() != 1) return "pick: pick <movie>";
      // The movie's path goes to the page as typed; unlike voice files and chosen files it is not
      // copied into Documents by the console.
      page->imagePickerControllerDidFinishPickingMediaWithInfo({"public.movie", {}, paths[0]});
      return answer(page, "pick");
    case Picker::Recorder: {
      // Checked before gPicker is cleared, so a wrong count leaves the recording running and still
      // answerable.
      if (paths.size() != 1) return "pick: pick <voice file> or pick cancel";
      gPicker = Picker::None;
      // The bare word is reserved. A voice file with that very name can still be given as
      // "./cancel".
      if (paths[0] == "cancel") {
        page->clickCancel();
        return "recording dropped";
      }
      auto copied = copyIntoDocuments(paths[0]);
      if (copied.name.empty()) {
        // The picker is already cleared, so no later pick would reach this case again. The
        // recording has to be ended here when the copy fails.
        page->clickCancel();
        return "pick: " + copied.error;
      }
      page->finishRecording(copied.name);
      return answer(page, "pick");
    }
    case Picker::FileManager: {
      if (paths.size() != 1) return "pick: pick <file>";
      gPicker = Picker::None;
      auto copied = copyIntoDocuments(paths[0]);
      if (copied.name.empty()) return "pick: " + copied.error;
      page->onChooseFile(copied.name);
      return answer(page, "pick");
    }
  }
  return {};
}

// Works without an open chat page. Every recipient is resolved before a file is copied or stored,
// so one misspelt user stops the command with nothing sent.
std::string forward(const std::string& args) {
  const auto w = words(args);
  if (w.size() < 2) return "forward: forward <file> <user>...";
  if (!DQService::exists()) return "forward: not logged in";
  std::vector<int32_t> users;
  for (size_t i = 1; i < w.size(); ++i) {
    auto idx = sendconsole::conversationOf(w[i]);
    if (!idx) return "forward: no user \"" + w[i] + "\"";
    users.push_back(*idx);
  }
  // A file in Documents by its name, or any file copied in first.
  std::string name = w[0];
  auto plain = httpPlainFileName(name);
  std::error_code ec;
  // The name is used as it stands only if it is already plain and present in Documents. "a/b.txt"
  // is not plain and takes the copy road, while "b.txt" found in Documents wins over a file of
  // that name in the working directory.
  if (!plain || *plain != name || !std::filesystem::is_regular_file(platform::Paths::documents() / name, ec)) {
    auto copied = copyIntoDocuments(w[0]);
    if (copied.name.empty()) return "forward: " + copied.error;
    name = copied.name;
  }
  // One copy in Documents serves all recipients. The loop ends at the first one that cannot be
  // stored, and those before it keep what was already stored for them.
  for (int32_t idx : users) {
    if (!SendHelper().onChooseFileIdxGroupID(name, idx, 0)) return "forward: \"" + w[0] + "\" was not stored";
  }
  return {};
}

}  // namespace chatconsole

void addChatCommands(Console& console) {
  console.addCommand("chat", "chat <user>          open the chat page of a user or group",
                     [](const std::string& a) { return chatconsole::chat(a); });
  console.addCommand("say", "say <text>           send from the chat page's input bar",
                     [](const std::string& a) { return chatconsole::say(a); });
  console.addCommand("attach", "attach album|camera|movie|record|voice|file  open what the tool menu would",
                     [](const std::string& a) { return chatconsole::attach(a); });
  console.addCommand("pick", "pick <path>...       answer the picker, recorder or file manager on screen",
                     [](const std::string& a) { return chatconsole::pick(a); });
  console.addCommand("forward", "forward <file> <user>... forward a file as the file viewer does",
                     [](const std::string& a) { return chatconsole::forward(a); });
}

}  // namespace cli
