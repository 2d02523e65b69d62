// Start and stop of the application's services: the wiring of the signalling channel, the HTTP
// client and the photo code to the settings store, the configuration and the device.
#pragma once

#include "channel/dq_socket.h"
#include "service/dq_service.h"

struct AppServicesOptions {
  // Hooks of the channel that start-up supplies (dispatch of server commands, the no-network
  // alert, application state…). Unset hooks get the services' own: appPush (DQService::appPush),
  // mapMediaPorts (TovoService::setUpnpcPorts), nicknameOf (AllUsers), presenceRefresh and
  // presenceAnswer (StatusMessage, whose own hooks then send through the channel).
  DQSocketHooks hooks;
  // Map the media ports by UPnP after each login.
  bool mapMediaPorts = true;
  // Ask the channel to log in now (it does so only when the setting "Registered" is YES).
  bool login = true;
  // Follow the routing table (rtnetlink) and feed the reachability monitor with its changes.
  bool watchRoutes = true;
  // Hooks of the service object; unset ones get the program's own (the channel, the call
  // screen, the VoIP library).
  DQServiceHooks serviceHooks;
};

// The development poller: every "push.dev.poll" seconds (0: never), fetches this device's queued
// pushes ("myNewToken") from the development HTTP API server and hands each to platform::Push.
// Started by startServices; main loop's thread.
void startDevPushPoller();
void stopDevPushPoller();

// Call once, on the main run loop's thread, after platform::Config::loadAtStart(),
// Preference::open() and platform::Device::setState(), and before anything uses
// DQSocket::getTCPScoket(). Installs:
//  - MyServers' sources: the setting "PHPServerIP", else Config's HTTP API host;
//  - HttpTool's CA file from Config ("http.ca.file"; unset: the system's CAs);
//  - DQImageUtil's screen scale from platform::Device (the web-call host comes from Config);
//  - StatusMessage's hooks (logged, 450 through the channel, application active);
//  - the process-wide DQSocket with the Preference settings adapter, Config's channel values
//    and the hooks above (application state from ui::Application, the no-network alert as the
//    shared GRAlertView); then starts the login;
//  - DQService's hooks, the unread counts of the message store going to
//    DQService::handleUnreadCounts, and DQTelephony's device facts;
//  - the routing-table watcher that feeds ReachabilityMonitor::setStatus.
// A second call does nothing.
void startServices(AppServicesOptions options = {});

// Logs out (300 when logged in) and closes the signalling connection. Call on the main loop's
// thread before the loop stops; the loop must run once more for the close to finish.
void stopServices();
// Stops the services and forgets what startServices() installed, so the next start installs
// anew (tests, each with a fresh main loop and channel).
void resetServicesForTesting();
