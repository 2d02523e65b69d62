// UPnP media-port mapping through miniupnpc.
#include "kwvoip/core/upnp_portmap.h"

#include <arpa/inet.h>
#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "platform/log.h"

namespace {

constexpr const char* kTag = "upnp";
constexpr int kDiscoveryMs = 2000;
// Atomic because upnp_set_discovery_ms may change it while another thread is inside discover.
std::atomic<int> gDiscoveryMs{kDiscoveryMs};
// Must contain one of the words containsProductWord looks for. Otherwise 'D' would no longer
// recognise the mappings that 'r' created.
constexpr const char* kDescription = "Zuna";
constexpr const char* kDefaultRouteProbe = "198.51.100.1";

// The remembered addresses live for the process; several threads may run a mapping at once.
std::mutex gMu;
// Keeps its old value when a gateway gives no address, and is empty until a listing first gets
// one.
std::string gExternalAddress;     // what the last listing saw
std::string gLastMappingAddress;  // the external address of the last mapping
std::string gRouteProbe = kDefaultRouteProbe;

std::string externalAddress() {
  std::lock_guard lock(gMu);
  return gExternalAddress;
}

struct DevListDeleter {
  void operator()(UPNPDev* d) const { freeUPNPDevlist(d); }
};
using DevList = std::unique_ptr<UPNPDev, DevListDeleter>;

// The chosen gateway: its control URLs and this device's LAN address as the gateway sees it.
struct Gateway {
  // Pass Gateway by reference only: the destructor frees these URL strings, and a copy would free
  // them a second time.
  UPNPUrls urls{};
  IGDdatas data{};
  char lanaddr[64] = {0};
  bool valid = false;
  ~Gateway() {
    if (valid) FreeUPNPUrls(&urls);
  }
  const char* control() const { return urls.controlURL; }
  const char* service() const { return data.first.servicetype; }
};

bool discover(Gateway& gw) {
  int error = 0;
  // The device list is freed on every return path. The gateway stays usable afterwards because
  // UPNP_GetValidIGD fills gw with its own URL strings.
  DevList devices(upnpDiscover(gDiscoveryMs.load(), nullptr, nullptr, UPNP_LOCAL_PORT_ANY, 0, 2, &error));
  if (!devices) {
    ZLOGW(kTag) << "No IGD UPnP Device found on the network !";
    return false;
  }
  int r = UPNP_GetValidIGD(devices.get(), &gw.urls, &gw.data, gw.lanaddr, sizeof gw.lanaddr);
  if (r == 0) {
    ZLOGW(kTag) << "No valid UPNP Internet Gateway Device found.";
    return false;
  }
  // A gateway that reports itself not connected, or a device that may not be one, is still used.
  gw.valid = true;
  return true;
}

bool containsProductWord(const char* desc) {
  return std::strstr(desc, "Zuna") != nullptr || std::strstr(desc, "Drovanel") != nullptr;
}

void copyText(char* dst, size_t size, const char* src) {
  std::snprintf(dst, size, "%s", src);
}

// Appends the gateway's mappings to *list and returns the first appended entry.
upnp_portmap_entry* listMappings(const Gateway& gw, upnp_portmap_entry** list) {
  char ext[40] = {0};
  if (UPNP_GetExternalIPAddress(gw.control(), gw.service(), ext) == UPNPCOMMAND_SUCCESS &&
      ext[0]) {
    std::lock_guard lock(gMu);
    gExternalAddress = ext;
  }
  // tail points at the link to fill, not at an entry, so an empty list and a filled one are
  // extended the same way. first keeps the link where the new part starts, and *first stays null
  // if nothing is added.
  upnp_portmap_entry** tail = list;
  while (*tail) tail = &(*tail)->next;
  upnp_portmap_entry** first = tail;
  // The gateway answers an index past its last mapping with an error, which ends the loop. The
  // upper bound stops the walk on a gateway that never reports one.
  for (int i = 0; i < 65536; ++i) {
    // The library writes into these buffers without being told their size, so they must not
    // shrink. A port needs 6 bytes, five digits and the terminator.
    char index[16], extPort[6] = {0}, intClient[40] = {0}, intPort[6] = {0}, protocol[4] = {0},
                   desc[80] = {0}, enabled[4] = {0}, rHost[64] = {0}, duration[16] = {0};
    std::snprintf(index, sizeof index, "%d", i);
    if (UPNP_GetGenericPortMappingEntry(gw.control(), gw.service(), index, extPort, intClient,
                                        intPort, protocol, desc, enabled, rHost,
                                        duration) != UPNPCOMMAND_SUCCESS) {
      break;
    }
    auto* e = new upnp_portmap_entry{};
    e->index = i;
    e->ext_port = std::atoi(extPort);
    e->is_udp = strcasecmp(protocol, "UDP") == 0;
    e->lease = std::atoi(duration);
    e->enabled = std::atoi(enabled);
    e->is_own = containsProductWord(desc);
    // Tells this device's mappings from those that the same program made on another device in the
    // network.
    e->is_this_device = std::strcmp(intClient, gw.lanaddr) == 0;
    copyText(e->internal_client, sizeof e->internal_client, intClient);
    copyText(e->description, sizeof e->description, desc);
    copyText(e->remote_host, sizeof e->remote_host, rHost);
    copyText(e->protocol, sizeof e->protocol, protocol);
    *tail = e;
    tail = &e->next;
  }
  return *first;
}

// Works on a finished listing, because deleting while walking by index could shift later mappings
// and skip some. Entries stay in the list after their mapping is deleted, and the caller still
// frees them.
void deleteOwnMappings(const Gateway& gw, upnp_portmap_entry* entries) {
  bool deletedOurs = false;
  for (auto* e = entries; e; e = e->next) {
    if (!e->is_own || !e->is_this_device) continue;
    if (strcasecmp(e->protocol, "UDP") != 0 && strcasecmp(e->protocol, "TCP") != 0) {
      ZLOGW(kTag) << "protocol invalid";
      continue;
    }
    char port[16];
    std::snprintf(port, sizeof port, "%d", e->ext_port);
    UPNP_DeletePortMapping(gw.control(), gw.service(), port, e->is_udp ? "UDP" : "TCP", nullptr);
    deletedOurs = true;
  }
  if (deletedOurs) {
    // The last mapping is gone: the next request must map again even at the same address.
    std::lock_guard lock(gMu);
    gLastMappingAddress.clear();
  }
}

// Binds a UDP socket to |port| on any address; true when the port is free.
bool portFree(int fd, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  return bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

// 1 free, 0 busy, -1 no socket.
int probeOne(uint16_t port) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return -1;
  bool ok = portFree(fd, port);
  // Closing releases the port for a later bind, so the answer holds only for the moment of the
  // probe.
  close(fd);
  return ok ? 1 : 0;
}

}  // namespace

void upnp_portmap_list_free(upnp_portmap_entry** head) {
  if (!head) return;
  while (*head) {
    upnp_portmap_entry* next = (*head)->next;
    delete *head;
    *head = next;
  }
}

// Each call runs its own blocking discovery. The result is 1 for an unknown command or no gateway,
// otherwise 0, even if the gateway refused single ports; refusals of 'r' are only logged.
int upnp_portmap_command(upnp_portmap_entry** list, char command, const uint16_t* ports,
                         int port_count) {
  if (command != 'l' && command != 'D' && command != 'd' && command != 'r') {
    ZLOGW(kTag) << "Unknown switch -" << command;
    return 1;
  }
  Gateway gw;
  if (!discover(gw)) return 1;
  switch (command) {
    case 'l':
    case 'D': {
      upnp_portmap_entry* scratch = nullptr;
      // With a caller's list the entries go there and the caller must free them. Without one they
      // go to scratch, which is freed below.
      upnp_portmap_entry* listed = listMappings(gw, list ? list : &scratch);
      if (command == 'D') deleteOwnMappings(gw, listed);
      upnp_portmap_list_free(&scratch);
      break;
    }
    case 'd':
      for (int i = 0; ports && i < port_count; ++i) {
        char port[16];
        std::snprintf(port, sizeof port, "%u", ports[i]);
        UPNP_DeletePortMapping(gw.control(), gw.service(), port, "UDP", nullptr);
      }
      break;
    case 'r':
      for (int i = 0; ports && i < port_count; ++i) {
        char port[16];
        std::snprintf(port, sizeof port, "%u", ports[i]);
        // External and internal port are the same. The lease of "0" asks for no expiry, so the
        // mapping has to be removed by a later 'd' or 'D'.
        int r = UPNP_AddPortMapping(gw.control(), gw.service(), port, port, gw.lanaddr,
                                    kDescription, "UDP", nullptr, "0");
        if (r != UPNPCOMMAND_SUCCESS) {
          ZLOGW(kTag) << "AddPortMapping " << port << " refused: " << r;
          continue;
        }
        char intClient[40] = {0}, intPort[6] = {0}, desc[80] = {0}, enabled[4] = {0},
             lease[16] = {0};
        UPNP_GetSpecificPortMappingEntry(gw.control(), gw.service(), port, "UDP", nullptr,
                                         intClient, intPort, desc, enabled, lease);
      }
      break;
  }
  return 0;
}

// Finds the address of the interface that routes towards the probe address. buf must hold 100
// bytes and is left untouched when the result is -1.
int32_t upnp_local_ipv4(char* buf) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) {
    ZLOGW(kTag) << "Socket error: " << std::strerror(errno);
    return -1;
  }
  std::string probe;
  {
    std::lock_guard lock(gMu);
    probe = gRouteProbe;
  }
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(53);
  int32_t result = -1;
  sockaddr_in local{};
  socklen_t len = sizeof local;
  // Connecting a UDP socket sends no packet. It only makes the system choose a route and source
  // address, which getsockname then reads.
  if (inet_pton(AF_INET, probe.c_str(), &remote.sin_addr) == 1 &&
      connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0) {
    char text[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, &local.sin_addr, text, sizeof text);
    unsigned o[4] = {0, 0, 0, 0};
    std::sscanf(text, "%u.%u.%u.%u", &o[0], &o[1], &o[2], &o[3]);
    result = static_cast<int32_t>(o[0] + 256u * o[1] + 65536u * o[2] + 16777216u * o[3]);
    std::snprintf(buf, 100, "%s", text);
  }
  close(fd);
  return result;
}

int upnp_probe_ports(uint16_t* audio, uint16_t* video) {
  // Both ports move together, so their distance stays the same: if either 60461 or 60463 is busy,
  // the next pair is 60716 and 60718.
  for (int attempt = 0; attempt < 5;) {
    int a = probeOne(*audio);
    if (a < 0) return -1;
    if (a == 0) {
      *audio = uint16_t(*audio + 255);
      *video = uint16_t(*video + 255);
      ++attempt;
      continue;
    }
    int v = probeOne(*video);
    if (v < 0) return -1;
    if (v == 0) {
      *audio = uint16_t(*audio + 255);
      *video = uint16_t(*video + 255);
      ++attempt;
      continue;
    }
    return 1;
  }
  return 1;
}

int upnp_map_media_ports(uint16_t* audio, uint16_t* video) {
  char text[100] = {0};
  int32_t a = upnp_local_ipv4(text);
  if (a <= 0) return 0;
  *audio = uint16_t(59997 + 4 * (a % 255));
  *video = uint16_t(*audio + 2);
  // Fetched before the lock below, since externalAddress takes the same non-recursive mutex.
  std::string ext = externalAddress();
  {
    std::lock_guard lock(gMu);
    // An empty remembered address never counts as a match, so a first run or a run after a release
    // goes on to map. On a match the ports already hold the derived pair.
    if (!gLastMappingAddress.empty() && gLastMappingAddress == ext) return 0;
  }
  if (upnp_probe_ports(audio, video) <= 0) return 0;
  {
    std::lock_guard lock(gMu);
    gLastMappingAddress = ext;
  }
  const uint16_t pair[2] = {*audio, *video};
  // Clears leftovers on these ports first, because a gateway can refuse a new mapping that
  // conflicts with an old one.
  upnp_portmap_command(nullptr, 'd', pair, 2);
  return upnp_portmap_command(nullptr, 'r', pair, 2) == 0 ? 1 : 0;
}

void upnp_release_media_ports(uint16_t audio, uint16_t video) {
  // A pair of zeros is what upnp_set_media_ports stores when no ports were derived, so there is
  // nothing to delete.
  if (audio == 0 && video == 0) return;
  const uint16_t pair[2] = {audio, video};
  upnp_portmap_command(nullptr, 'd', pair, 2);
  std::lock_guard lock(gMu);
  // Forgetting the address lets the next upnp_map_media_ports map again even if the external
  // address is unchanged.
  gLastMappingAddress.clear();
}

void upnp_set_route_probe_address(const char* ipv4) {
  std::lock_guard lock(gMu);
  // Null restores the default. The text is not checked here; if it is no IPv4 address,
  // upnp_local_ipv4 returns -1.
  gRouteProbe = ipv4 ? ipv4 : kDefaultRouteProbe;
}

void upnp_set_discovery_ms(int ms) { gDiscoveryMs = ms > 0 ? ms : kDiscoveryMs; }

void upnp_last_external_address(char* buf, int size) {
  if (!buf || size <= 0) return;
  std::lock_guard lock(gMu);
  std::snprintf(buf, size_t(size), "%s", gExternalAddress.c_str());
}

void upnp_set_media_ports(void (*store)(void* ctx, uint16_t audio, uint16_t video), void* ctx) {
  ZLOGI(kTag) << "start upnp";
  upnp_portmap_entry* list = nullptr;
  // Must run before the mapping: the listing refreshes the external address that
  // upnp_map_media_ports compares, and deleting an own mapping clears the remembered one.
  upnp_portmap_command(&list, 'D', nullptr, 0);
  upnp_portmap_list_free(&list);
  uint16_t audio = 0, video = 0;
  upnp_map_media_ports(&audio, &video);
  // Runs on the calling thread after up to three discoveries, and also when mapping failed, so
  // store must accept zeros.
  if (store) store(ctx, audio, video);
  ZLOGI(kTag) << "UPNP audio_port " << audio << " video_port " << video;
}
