// The plain function interface through which the call engine, the RTP stack and the media
// streams reach the ICE transport. Null transports and descriptions get neutral results.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kwvoip/ice/ice_desc.h"
#include "kwvoip/ice/ice_transport.h"

extern "C" {

// Library (the thread that starts and stops the VoIP library).
void InitICELibrary(void* unused);
int ShutdownICELibrary(void);

// Transport. A config from NewICEConfig passes to CreateICETransport, which frees it.
ICEConfig* NewICEConfig(const char* stun_server, int comp_cnt, int incoming);
// Blocks for at most 50 turns of 50 ms while the candidates are gathered. |user| is the call.
ICETransport* CreateICETransport(ICEConfig* config, void* user, int comp1_port, int other_port);
// The same, also ending its wait at the turn after |*stop| (read atomically; may be NULL) turned
// non-zero. Meant for a worker thread: the gathered description reaches the local-description
// callback on the calling thread.
ICETransport* CreateICETransportUntil(ICEConfig* config, void* user, int comp1_port, int other_port,
                                      const int* stop);
void DestroyICETransport(ICETransport* t);
int GetICEState(ICETransport* t);
// Sends only in state 4 (else 0, nothing sent); -1 for a null transport or a packet over 1500 bytes.
int SendICEData(ICETransport* t, int comp_id, const void* data, int len);
int SendICEProbe(ICETransport* t, const void* data, int len);
int StartICE(ICETransport* t, ICEDesc* remote);
int SetICECallee(ICETransport* t, int flag);
int IsICECallee(ICETransport* t);
int SetICEPeerAddr(ICETransport* t, const char* ipv4, int port, int tag);
int SetRemInfo(ICETransport* t, ICEDesc* remote);
ICETransport* FinishRemInfo(ICETransport* t);
void SetICELocalDesc(ICETransport* t, ICEDesc* desc);
void GetICELocalPorts(ICETransport* t, uint16_t* host_port, uint16_t* srflx_port, int video);
void GetICERemotePorts(ICETransport* t, int video, uint16_t* port1, uint16_t* port2);
// Holds the transport's receive callback until the matching release (holds nest): once the
// hold returns, no packet is being delivered and none is until the last release; what
// arrives meanwhile is dropped. Taken while the streams the packets go to are made or freed.
void HoldICEReceive(ICETransport* t);
void ReleaseICEReceive(ICETransport* t);

// Descriptions. A description from ParseSdp or CloneICEDesc is freed with DeleteICEDesc.
bool ParseSdp(const char* sdp, ICEDesc** out);
int CloneICEDesc(ICEDesc* desc, ICEDesc** out);
void DeleteICEDesc(ICEDesc* desc);
bool IsICEDescEmpty(ICEDesc* desc);
int ICEDescToSdp(ICEDesc* desc, char* buf, unsigned size);
// Writes the plain-text form with its zero when |size| holds it; the length, or 0.
int ICEDescToText(ICEDesc* desc, char* buf, size_t size);
// |buf_size| bytes at most (the call engine gives 128).
bool GetICESrflxAddr(ICEDesc* desc, char* buf, size_t buf_size, uint16_t* port1, uint16_t* port2);
bool SetICESrflxAddr(ICEDesc* desc, const char* addr);

}  // extern "C"

// HoldICEReceive for the lifetime of the object; a null transport holds nothing.
class ICEReceiveHold {
 public:
  explicit ICEReceiveHold(ICETransport* t) : t_(t) { HoldICEReceive(t_); }
  ~ICEReceiveHold() { ReleaseICEReceive(t_); }
  ICEReceiveHold(const ICEReceiveHold&) = delete;
  ICEReceiveHold& operator=(const ICEReceiveHold&) = delete;

 private:
  ICETransport* t_;
};
