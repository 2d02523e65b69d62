// ITU-T G.711 companding: 16-bit linear samples to A-law and µ-law codes and back.
#pragma once

#include <cstdint>

uint8_t s16_to_alaw(int pcm);
int16_t alaw_to_s16(uint8_t code);
uint8_t s16_to_ulaw(int pcm);
int16_t ulaw_to_s16(uint8_t code);
