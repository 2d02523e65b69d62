// UPnP media-port mapping on the home gateway (Internet Gateway Device) through miniupnpc: the two
// UDP ports for audio and video RTP, derived from the LAN address, probed locally and mapped one
// to one.
#pragma once

#include <cstdint>

// One mapping of the gateway's table, as listed by upnp_portmap_command. Entries form a
// caller-owned singly linked list; free it with upnp_portmap_list_free.
struct upnp_portmap_entry {
  int index;           // position in the gateway's table
  int ext_port;
  int is_udp;          // 1 UDP, 0 otherwise (TCP)
  int lease;           // seconds, 0 unlimited
  int enabled;
  int is_own;          // the description carries the product word ("Zuna" or "Drovanel")
  int is_this_device;  // the internal client is this device's LAN address
  char internal_client[40];
  char description[80];
  char remote_host[64];
  char protocol[8];
  upnp_portmap_entry* next;
};

// Frees a list and sets *head to nullptr.
void upnp_portmap_list_free(upnp_portmap_entry** head);

// Runs one command against the gateway, after a discovery of its own (2,000 ms):
//   'l' list the mappings (appended to *list when list is not null);
//   'D' list, then delete each listed mapping that is own and points to this device;
//   'd' delete the UDP mapping of each given port;
//   'r' add a UDP mapping for each given port (external = internal = the port).
// Returns 0 when the command ran, 1 when no gateway was found or the letter is unknown.
// Blocks its thread for the discovery; never call it on the main loop.
int upnp_portmap_command(upnp_portmap_entry** list, char command, const uint16_t* ports,
                         int port_count);

// The device's LAN IPv4 address as a signed value (o1 + 256·o2 + 65536·o3 + 16777216·o4 for
// o1.o2.o3.o4) with its dotted text in |buf| (at least 100 bytes); −1 when it cannot be found.
// A value of 0 or less means no usable address.
int32_t upnp_local_ipv4(char* buf);

// Probes the pair by binding both ports locally; a busy port moves both by 255, at most 5 times.
// Returns 1, or −1 when no socket could be created.
int upnp_probe_ports(uint16_t* audio, uint16_t* video);

// Chooses, probes and maps the media ports. Returns 1 when the mapping commands ran, 0 otherwise
// (no local address, probing failed, or the mappings of this external address are still in place).
// The ports are left at 0 only when no local address was found.
int upnp_map_media_ports(uint16_t* audio, uint16_t* video);

// Deletes the mappings of both ports when either is not 0.
void upnp_release_media_ports(uint16_t audio, uint16_t video);

// The address whose route tells the LAN address (no packet is sent to it). A deployment setting;
// nullptr restores the default.
void upnp_set_route_probe_address(const char* ipv4);

// Discovery wait in milliseconds (2,000 by default; tests on a local link use less). 0 restores
// the default.
void upnp_set_discovery_ms(int ms);

// The gateway's external address as the last listing saw it ("" when none yet).
void upnp_last_external_address(char* buf, int size);

// The settings-side step run after each login: 'D', then upnp_map_media_ports, then |store| with
// both ports (also when they stayed 0). Logs "start upnp" and "UPNP audio_port %d video_port %d".
void upnp_set_media_ports(void (*store)(void* ctx, uint16_t audio, uint16_t video), void* ctx);
