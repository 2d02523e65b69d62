// Console commands of voice memos: record a memo on the open chat page from the sound card (the
// file card in tests), finish or drop it, the same with the MP3 memo panel, and the floating
// voice player.
#pragma once

namespace cli {
class Console;

// Registers "memo", "mp3memo" and "playmemo" on |console|.
void addVoiceCommands(Console& console);
}  // namespace cli
