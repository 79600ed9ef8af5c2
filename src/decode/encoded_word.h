// Header text to characters: bytes outside RFC 2047 encoded words pass one
// by one; encoded words are decoded (B or Q) and emitted by character set.
#ifndef MBOXFILTER_DECODE_ENCODED_WORD_H
#define MBOXFILTER_DECODE_ENCODED_WORD_H

#include <cstdint>

#include "core/proc.h"

void OutputHeaderText(const uint8_t *text, const MBOXProc *proc, uint32_t length);
// In place; a zero byte is written behind the decoded bytes.  The block
// holds length text bytes and one more byte.
uint8_t *DecodeBase64(uint8_t *block, uint32_t length);
uint8_t *DecodeQEncoding(uint8_t *block, uint32_t length);

#endif
