// The back ends behind an "AU" card's unit (private to the driver).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "kwvoip/media/ms_au_card.h"

// One open device of a card's unit. All calls come from the thread that owns the unit at the
// time: start and stop from the card's unit operations, the rest from the I/O thread.
class AuBackend {
 public:
  virtual ~AuBackend() = default;
  // Opens the device for |rate| Hz, |channels| channels, 16-bit; |capture| false for a
  // playback-only card. 0, or -1 when the device cannot start.
  virtual int start(unsigned rate, unsigned channels, bool capture, int slice_frames) = 0;
  virtual void stop() = 0;
  // True when the device's own reads or writes pace the I/O thread (a sound device); false when
  // the thread must keep time itself (files, pipes, ALSA's null PCM).
  virtual bool paced_by_device() const = 0;
  // Plays one slice. 0, or -1 when the device was interrupted (underrun, suspend).
  virtual int play(const uint8_t* data, int bytes) = 0;
  // Renders one capture slice into |data|: the bytes rendered, -1 when the render failed (the
  // slice is lost), -2 when the device was interrupted.
  virtual int capture(uint8_t* data, int bytes) = 0;
  // Drops what the device holds of one direction (element 1 capture, 0 playback).
  virtual void reset(int element) = 0;
};

struct AuRing;
std::unique_ptr<AuBackend> au_virtual_backend_new(const MSVirtualCardParams& p, AuRing* ring);
std::unique_ptr<AuBackend> au_alsa_backend_new(const std::string& pcm);
// 1 when snd_pcm opens |pcm| for playback, else 0.
int au_alsa_device_present(const std::string& pcm);

// The played ring of a virtual card: a fixed byte ring (10 s at 16 kHz), oldest bytes
// overwritten, under its own lock.
struct AuRing;
AuRing* au_ring_new();
void au_ring_free(AuRing* r);
void au_ring_write(AuRing* r, const uint8_t* data, int n);
int au_ring_read(AuRing* r, uint8_t* out, int max);
