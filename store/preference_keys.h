// The names of the application's settings, and the defaults that their readers pass.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Every setting name the application uses; each constant is named exactly as its key.
namespace PrefKey {
using K = std::string_view;

// Account and profile.
inline constexpr K Registered = "Registered";                    // bool: an account is registered here
inline constexpr K ProfileComplete = "ProfileComplete";          // bool: the profile step is done
inline constexpr K Initialized = "Initialized";                  // bool: first-run loading done
inline constexpr K FirstTimeRegistered = "FirstTimeRegistered";  // bool: announce the new user once
inline constexpr K myIDX = "myIDX";                              // int: the user's index
inline constexpr K myUsername = "myUsername";                    // string: account name (HTTP API id)
inline constexpr K myPassword = "myPassword";                    // string, secure store
inline constexpr K myNickname = "myNickname";                    // string, default "Me"
inline constexpr K myEmail = "myEmail";                          // string
inline constexpr K myMood = "myMood";                            // string: mood text, also the log switch
inline constexpr K Gender = "Gender";                            // string, default "male"
inline constexpr K gender = "gender";                            // string, default "male" (never written)
inline constexpr K myFacebookid = "myFacebookid";                // string
inline constexpr K LoginWithFacebook = "LoginWithFacebook";      // bool
inline constexpr K FBAccessTokenKey = "FBAccessTokenKey";        // string, secure store
inline constexpr K FBExpirationDateKey = "FBExpirationDateKey";  // date
inline constexpr K mySipAddress = "mySipAddress";                // string: SIP server from the login answer
inline constexpr K ProfilePhotoUpdated = "ProfilePhotoUpdated";  // bool: own photo waits for upload
inline constexpr K photoDownloaded = "photoDownloaded";          // bool
inline constexpr K photoCounter = "photoCounter";                // int: photo download passes done
inline constexpr K AddressBookQueried = "AddressBookQueried";    // bool, cleared at logout
inline constexpr K sixtyTimer = "sixtyTimer";                    // string: reset countdown seconds, "0" none
inline constexpr K appVersion = "appVersion";                    // string: version at the last activation
inline constexpr K myNewToken = "myNewToken";                    // string: push token from the platform
inline constexpr K myToken = "myToken";                          // string: push token last sent

// Servers.
inline constexpr K iso = "iso";                                  // string: region code, default "cn"
inline constexpr K isoUpdate = "isoUpdate";                      // int
inline constexpr K TovoServerIP = "TovoServerIP";                // string: signalling host
inline constexpr K TovoServerPort = "TovoServerPort";            // int, default 9135
inline constexpr K PHPServerIP = "PHPServerIP";                  // string: HTTP API host
inline constexpr K myLocalPhpServer = "myLocalPhpServer";        // string: upload and attachment server
inline constexpr K myLocalPhpServerHex = "myLocalPhpServerHex";  // string: the same in hexadecimal
inline constexpr K myLocalSTUNServer = "myLocalSTUNServer";      // string: STUN server
inline constexpr K serverOffset = "serverOffset";                // int: server clock minus device clock, s
inline constexpr K myConferenceServerAddress = "myConferenceServerAddress";  // string
inline constexpr K joinChatroomServer = "joinChatroomServer";    // string: server of the last invitation
inline constexpr K myFreeswitchAddress = "myFreeswitchAddress";  // string: conference SIP server
inline constexpr K myVideoConferenceServerAddress = "myVideoConferenceServerAddress";  // string
inline constexpr K newServer = "newServer";                      // string: video signalling host:port
inline constexpr K someOneCallYouServer = "someOneCallYouServer";  // string: pending video invitation
inline constexpr K RWTServerIP = "RWTServerIP";                  // string: walkie-talkie host
inline constexpr K RWTServerPort = "RWTServerPort";              // int, default 9335
inline constexpr K sipOutServer = "sipOutServer";                // string: outbound SIP server
inline constexpr K SipAccout = "SipAccout";                      // string: SIP account of a web-call link
inline constexpr K ReturnURL = "ReturnURL";                      // string: page after a web call
inline constexpr K DeviceIP = "DeviceIP";                        // string: public address of the device
inline constexpr K newTCPServerSwitch = "newTCPServerSwitch";    // int (developer page)
inline constexpr K newTovoServerIP = "newTovoServerIP";          // string (developer page)

// Service jobs: the date of each job's last run.
inline constexpr K getAnnouceMessage = "getAnnouceMessage";
inline constexpr K checkVersionUpdate = "checkVersionUpdate";
inline constexpr K sendPendingMessageThread = "sendPendingMessageThread";
inline constexpr K getOfflineMessages = "getOfflineMessages";
inline constexpr K getZunaCallCredit = "getZunaCallCredit";
inline constexpr K getFreeSwitchServerAddress = "getFreeSwitchServerAddress";
inline constexpr K getChatroomServerAddress = "getChatroomServerAddress";
inline constexpr K UpdateCurrency = "UpdateCurrency";
inline constexpr K updateLocationToServer = "updateLocationToServer";
inline constexpr K getSipCallAccount = "getSipCallAccount";
inline constexpr K loadUserMoodFromServer = "loadUserMoodFromServer";
inline constexpr K getAllUserNicknames = "getAllUserNicknames";
inline constexpr K getRWTServerIP = "getRWTServerIP";
inline constexpr K uploadAllBuddyList = "uploadAllBuddyList";
inline constexpr K downloadUserPhotos = "downloadUserPhotos";
inline constexpr K clearUnusedPhotos = "clearUnusedPhotos";

// Service state. Besides these, each currency code names a float (its rate from the US dollar).
inline constexpr K loadUsersFromServer = "loadUsersFromServer";            // bool
inline constexpr K hasUploadedFirstLocation = "hasUploadedFirstLocation";  // bool
inline constexpr K FacebookFriendLoaded = "FacebookFriendLoaded";          // bool
inline constexpr K PendingFriendArray = "PendingFriendArray";  // array: indexes with pending requests
inline constexpr K SendFailures = "SendFailures";  // array of {"row", "why"}: why sent rows failed
inline constexpr K Credit = "Credit";                          // float: call credit balance
inline constexpr K ForceUpdate = "ForceUpdate";                // bool: the version check demands an update
inline constexpr K EUR = "EUR";                                // float: exchange rate of the euro
inline constexpr K LastUpdateCurrency = "LastUpdateCurrency";  // date
inline constexpr K LastUpdateEuroCurrency = "LastUpdateEuroCurrency";  // date

// Location (positions in millionths of a degree).
inline constexpr K latitude = "latitude";                          // int
inline constexpr K longitude = "longitude";                        // int
inline constexpr K KeepLocationUpdating = "KeepLocationUpdating";  // date
inline constexpr K mapType = "mapType";                            // int: 0 standard, 1 satellite, 2 hybrid

// Calls and conferences.
inline constexpr K oneByOne = "oneByOne";                      // bool: an incoming call was taken
inline constexpr K incomingChatroom = "incomingChatroom";      // bool
inline constexpr K ChatroomHost = "ChatroomHost";              // int: conference room number
inline constexpr K conferenceBroadcast = "conferenceBroadcast";  // bool
inline constexpr K issecurity = "issecurity";                  // bool
inline constexpr K someOneMutiCallYou = "someOneMutiCallYou";  // int: sender of the last message
inline constexpr K UPNP_audio_port = "UPNP_audio_port";        // int, 0 = no mapping
inline constexpr K UPNP_video_port = "UPNP_video_port";        // int, 0 = no mapping
inline constexpr K enableHD = "enableHD";                      // int: 1 = high-definition video
inline constexpr K EnableRinging = "EnableRinging";            // bool
inline constexpr K cellularNetwork = "cellularNetwork";        // int: 1 other, 2 EDGE, 3 WCDMA, 4 LTE
inline constexpr K Agree = "Agree";                            // int (written 0 only)
inline constexpr K ClassSelection = "ClassSelection";          // int: calling-rate class
inline constexpr K lastClassQueried = "lastClassQueried";      // int
inline constexpr K lastNumberQueried = "lastNumberQueried";    // string
inline constexpr K CountryIndex = "CountryIndex";              // int, default 15
inline constexpr K ZunaCallShowHint = "ZunaCallShowHint";      // bool

// Messaging and screens.
inline constexpr K BlockStrangers = "BlockStrangers";          // bool
inline constexpr K CustomBG = "CustomBG";                      // bool
inline constexpr K FaceToolPage = "FaceToolPage";              // int: last emoji page
inline constexpr K GridType = "GridType";                      // int, default 1: 1 grid, 0 list
inline constexpr K SortType = "SortType";                      // int: 0 by nickname
inline constexpr K allowRotation = "allowRotation";            // bool (written NO only)
inline constexpr K firstAddressBook = "firstAddressBook";      // string "yes" once the hint was shown
inline constexpr K mySpace = "mySpace";                        // bool
inline constexpr K webrtcSreenShare = "webrtcSreenShare";      // bool: a screen-share window is open
inline constexpr K Guard = "Guard";                            // array of {"state", "num"}
inline constexpr K Sensors = "Sensors";                        // array of {"state", "num"}
inline constexpr K IHaveAGuard = "IHaveAGuard";                // int: this device's guard, 0 none
inline constexpr K last_popup_error_msg = "last_popup_error_msg";  // date
inline constexpr K LastSubmitFeedback = "LastSubmitFeedback";  // date

// Walkie-talkie and radio.
inline constexpr K StudioChannel = "StudioChannel";            // int
inline constexpr K StudioLang = "StudioLang";                  // int, default -1
inline constexpr K StudioLanguage = "StudioLanguage";          // string, default "en"
inline constexpr K AmpRatio = "AmpRatio";                      // float, default 1.0
inline constexpr K lastRWTQueryTime = "lastRWTQueryTime";      // date

// Families. Besides these, a downloaded picture's file name names a date (its download time).
std::string LAT(uint32_t idx);       // "LAT_%x": last position shared by that user (int)
std::string LON(uint32_t idx);       // "LON_%x"
std::string EXPIRES(uint32_t idx);   // "EXPIRES_%x": end of that user's sharing (date)
std::string sip(std::string_view accountId);  // "sip_%@": [user, password, server] (array)
std::string groupRefresh(int64_t groupId);    // "groupRefresh_%d": reload that group (bool)
inline constexpr K sipPrefix = "sip_";
}  // namespace PrefKey

// The defaults that readers pass for the keys that have one. The built-in server hosts come from
// platform::Config.
namespace PrefDefault {
inline constexpr std::string_view myNickname = "Me";
inline constexpr std::string_view iso = "cn";
inline constexpr int64_t TovoServerPort = 9135;
inline constexpr int64_t RWTServerPort = 9335;
inline constexpr int64_t GridType = 1;
inline constexpr int64_t CountryIndex = 15;
inline constexpr std::string_view Gender = "male";
inline constexpr std::string_view gender = "male";
inline constexpr int64_t StudioLang = -1;
inline constexpr std::string_view StudioLanguage = "en";
inline constexpr float AmpRatio = 1.0f;
}  // namespace PrefDefault
