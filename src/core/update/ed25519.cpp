// Strict Ed25519: OpenSSL checks the signature equation; the point decoding and the small-order
// test are ours, as OpenSSL accepts keys and R points of small order that sign anything.
#include "core/update/ed25519.h"

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

namespace vx::core {
namespace {

struct BnFree {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
struct CtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

Bn bn() { return Bn(BN_new()); }
Bn bn_word(unsigned long w) {
  Bn b = bn();
  BN_set_word(b.get(), w);
  return b;
}

// Arithmetic modulo p = 2^255 - 19, enough to decode and double points.
struct Field {
  std::unique_ptr<BN_CTX, CtxFree> ctx{BN_CTX_new()};
  Bn p = bn(), d = bn(), sqrt_m1 = bn();
  Field() {
    BN_set_bit(p.get(), 255);
    BN_sub_word(p.get(), 19);
    // d = -121665 / 121666
    Bn num = bn_word(121665), den = bn_word(121666);
    BN_sub(num.get(), p.get(), num.get());
    BN_mod_inverse(den.get(), den.get(), p.get(), ctx.get());
    BN_mod_mul(d.get(), num.get(), den.get(), p.get(), ctx.get());
    // sqrt(-1) = 2^((p-1)/4)
    Bn e = bn();
    BN_copy(e.get(), p.get());
    BN_sub_word(e.get(), 1);
    BN_rshift(e.get(), e.get(), 2);
    BN_mod_exp(sqrt_m1.get(), bn_word(2).get(), e.get(), p.get(), ctx.get());
  }
  Bn mul(const BIGNUM* a, const BIGNUM* b) {
    Bn r = bn();
    BN_mod_mul(r.get(), a, b, p.get(), ctx.get());
    return r;
  }
  Bn add(const BIGNUM* a, const BIGNUM* b) {
    Bn r = bn();
    BN_mod_add(r.get(), a, b, p.get(), ctx.get());
    return r;
  }
  Bn sub(const BIGNUM* a, const BIGNUM* b) {
    Bn r = bn();
    BN_mod_sub(r.get(), a, b, p.get(), ctx.get());
    return r;
  }
  Bn inv(const BIGNUM* a) {
    Bn r = bn();
    BN_mod_inverse(r.get(), a, p.get(), ctx.get());
    return r;
  }
  Bn pow(const BIGNUM* a, const BIGNUM* e) {
    Bn r = bn();
    BN_mod_exp(r.get(), a, e, p.get(), ctx.get());
    return r;
  }
};

struct Point {
  Bn x, y;
};

// RFC 8032 section 5.1.3; a y of p or more, or x = 0 with its sign bit set, does not decode.
std::optional<Point> decode_point(Field& f, std::string_view s) {
  if (s.size() != 32) return std::nullopt;
  std::array<unsigned char, 32> b{};
  for (size_t i = 0; i < 32; ++i) b[i] = static_cast<unsigned char>(s[i]);
  const bool sign = (b[31] & 0x80) != 0;
  b[31] &= 0x7F;
  Bn y = bn();
  BN_lebin2bn(b.data(), 32, y.get());
  if (BN_cmp(y.get(), f.p.get()) >= 0) return std::nullopt;
  Bn one = bn_word(1);
  Bn yy = f.mul(y.get(), y.get());
  Bn u = f.sub(yy.get(), one.get());
  Bn v = f.add(f.mul(f.d.get(), yy.get()).get(), one.get());
  Bn x2 = f.mul(u.get(), f.inv(v.get()).get());
  if (BN_is_zero(x2.get())) {
    if (sign) return std::nullopt;
    return Point{bn(), std::move(y)};
  }
  Bn e = bn();  // (p + 3) / 8
  BN_copy(e.get(), f.p.get());
  BN_add_word(e.get(), 3);
  BN_rshift(e.get(), e.get(), 3);
  Bn x = f.pow(x2.get(), e.get());
  if (BN_cmp(f.mul(x.get(), x.get()).get(), x2.get()) != 0) x = f.mul(x.get(), f.sqrt_m1.get());
  if (BN_cmp(f.mul(x.get(), x.get()).get(), x2.get()) != 0) return std::nullopt;
  if (BN_is_odd(x.get()) != (sign ? 1 : 0)) BN_sub(x.get(), f.p.get(), x.get());
  return Point{std::move(x), std::move(y)};
}

// Doubling on the complete curve: the denominators 1 ± d·x²·y² are never zero.
Point double_point(Field& f, const Point& q) {
  Bn one = bn_word(1);
  Bn xy = f.mul(q.x.get(), q.y.get());
  Bn dxxyy = f.mul(f.d.get(), f.mul(xy.get(), xy.get()).get());
  Bn x = f.mul(f.add(xy.get(), xy.get()).get(), f.inv(f.add(one.get(), dxxyy.get()).get()).get());
  Bn y = f.mul(f.add(f.mul(q.x.get(), q.x.get()).get(), f.mul(q.y.get(), q.y.get()).get()).get(),
               f.inv(f.sub(one.get(), dxxyy.get()).get()).get());
  return Point{std::move(x), std::move(y)};
}

// A point whose eighth multiple is the identity (0, 1): the eight points that make a signature
// hold for more than one message.
bool small_order(Field& f, const Point& q) {
  Point r = double_point(f, q);
  r = double_point(f, r);
  r = double_point(f, r);
  return BN_is_zero(r.x.get()) && BN_is_one(r.y.get());
}

// The group order L, little-endian: S must lie below it.
constexpr std::array<unsigned char, 32> kOrder = {
    0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

bool scalar_canonical(std::string_view s) {
  for (size_t i = 32; i-- > 0;) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b != kOrder[i]) return b < kOrder[i];
  }
  return false;  // equal to L
}

bool openssl_verify(std::string_view key, std::string_view message, std::string_view sig) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                  reinterpret_cast<const unsigned char*>(key.data()), key.size()),
      &EVP_PKEY_free);
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
    return false;
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig.data()),
                          sig.size(), reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

}  // namespace

bool ed25519_point_decodes(std::string_view encoded) {
  Field f;
  return decode_point(f, encoded).has_value();
}

bool ed25519_verify_strict(std::string_view public_key, std::string_view message,
                           std::string_view signature) {
  if (public_key.size() != 32 || signature.size() != 64) return false;
  if (!scalar_canonical(signature.substr(32))) return false;
  Field f;
  const std::optional<Point> a = decode_point(f, public_key);
  const std::optional<Point> r = decode_point(f, signature.substr(0, 32));
  if (!a || !r || small_order(f, *a) || small_order(f, *r)) return false;
  return openssl_verify(public_key, message, signature);
}

}  // namespace vx::core
