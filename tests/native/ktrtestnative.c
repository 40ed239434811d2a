/* The shared library that the native-call tests load: small functions whose
   results show exactly what arrived, for every argument and result type. */
#include <stddef.h>
#include <stdint.h>
#include <unistd.h>

#define EXPORT __attribute__((visibility("default")))

/* Results: any 32-bit word, and a 64-bit one whose upper half must be
   ignored except where a pointer is expected. */
EXPORT uint32_t ktr_word(uint32_t high16, uint32_t low16) { return (high16 << 16) | (low16 & 0xFFFFu); }
EXPORT uint64_t ktr_wide(uint32_t high32, uint32_t low32) { return ((uint64_t)high32 << 32) | low32; }
EXPORT void* ktr_pointer(uint32_t high32, uint32_t low32) {
  return (void*)(uintptr_t)(((uint64_t)high32 << 32) | low32);
}
EXPORT void ktr_nothing(void) {}
EXPORT int32_t ktr_answer(void) { return 42; }

/* Arguments: the word received, or its halves where it needs all 32 bits. */
EXPORT int32_t ktr_echo(int32_t x) { return x; }
EXPORT uint32_t ktr_high16(uint32_t x) { return x >> 16; }
EXPORT uint32_t ktr_low16(uint32_t x) { return x & 0xFFFFu; }
EXPORT uint32_t ktr_pointer_high(const void* p) { return (uint32_t)((uint64_t)(uintptr_t)p >> 32); }
EXPORT uint32_t ktr_pointer_low(const void* p) { return (uint32_t)(uintptr_t)p; }
EXPORT int32_t ktr_is_null(const void* p) { return p == NULL; }

/* Binary arguments: read, and write, the bytes of an object. */
EXPORT int32_t ktr_sum_bytes(const uint8_t* p, int32_t n) {
  int32_t sum = 0;
  for (int32_t i = 0; i < n; i++) sum += p[i];
  return sum;
}
EXPORT void ktr_fill(uint8_t* p, int32_t n, int32_t value) {
  for (int32_t i = 0; i < n; i++) p[i] = (uint8_t)value;
}

/* Order: argument i weighs i, so a swapped or dropped argument shows. */
EXPORT int32_t ktr_weighted3(int32_t a1, int32_t a2, int32_t a3) { return a1 + 2 * a2 + 3 * a3; }
EXPORT int32_t ktr_weighted16(int32_t a1, int32_t a2, int32_t a3, int32_t a4, int32_t a5, int32_t a6,
                              int32_t a7, int32_t a8, int32_t a9, int32_t a10, int32_t a11, int32_t a12,
                              int32_t a13, int32_t a14, int32_t a15, int32_t a16) {
  return a1 + 2 * a2 + 3 * a3 + 4 * a4 + 5 * a5 + 6 * a6 + 7 * a7 + 8 * a8 + 9 * a9 + 10 * a10 +
         11 * a11 + 12 * a12 + 13 * a13 + 14 * a14 + 15 * a15 + 16 * a16;
}
/* Pointers and 32-bit words interleaved, most of them passed on the stack:
   byte k_i of binary p_i, weighted by i (a nil binary counts 1000 * i). */
#define KTR_PICK(i) ((p##i) ? (p##i)[k##i] * (i) : 1000 * (i))
EXPORT int32_t ktr_mixed16(const uint8_t* p1, uint32_t k1, const uint8_t* p2, uint32_t k2,
                           const uint8_t* p3, uint32_t k3, const uint8_t* p4, uint32_t k4,
                           const uint8_t* p5, uint32_t k5, const uint8_t* p6, uint32_t k6,
                           const uint8_t* p7, uint32_t k7, const uint8_t* p8, uint32_t k8) {
  return KTR_PICK(1) + KTR_PICK(2) + KTR_PICK(3) + KTR_PICK(4) + KTR_PICK(5) + KTR_PICK(6) +
         KTR_PICK(7) + KTR_PICK(8);
}

/* For the interrupt test: native code that never returns. */
EXPORT void ktr_block_forever(void) {
  for (;;) pause();
}

/* Writes a 0-terminated text straight to descriptor 1, past ktr's buffer:
   shows that a call happened before a later failure. */
EXPORT void ktr_say(const char* text) {
  size_t n = 0;
  while (text[n] != 0) n++;
  if (write(1, text, n) < 0) return;
}
