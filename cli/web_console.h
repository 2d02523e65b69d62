// Console commands of web pages and the drawing canvas: following a link of the page shown, the
// doodle try-out page, and pictures of the canvas and of the window.
#pragma once

namespace cli {
class Console;

// Installs the web views' loader, registers the web and canvas pages ("page DQWebViewBoard
// <url>", "page DoodlePage [picture]") and adds "link", "doodle", "canvas-save" and "screenshot" to
// |console| (a finger on the canvas is the gesture commands' "touch").
void addWebCommands(Console& console);
}  // namespace cli
