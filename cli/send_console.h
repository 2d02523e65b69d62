// The developer console's message commands, until the chat screens exist: "send <user> <text>",
// "sendfile <user> <path>" and "messages <user>". <user> is a user number or a nickname from the user list.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace sendconsole {

// The conversation a console names: a decimal user number, or the nickname or account name of a
// listed user (first match). nullopt when none.
std::optional<int32_t> conversationOf(const std::string& who);
// A free plain name in Documents for a copy of |base| (|base| itself when free, else
// "<stem>-<n><ext>").
std::filesystem::path freeDocumentsName(const std::string& base);
// "send <user> <text>": what the console prints (empty on success).
std::string send(const std::string& args);
// "sendfile <user> <path>": copies the file into Documents and sends it as a picture (.jpg,
// .jpeg, .png, .gif), a voice memo (.amr, .mp3) or else a file. What the console prints (empty on
// success).
std::string sendfile(const std::string& args);
// "messages <user>": the stored conversation, oldest first, one line per message with its
// direction and state (pending, delivered, failed; attachments with their download state).
std::string messages(const std::string& args);

}  // namespace sendconsole
