#!/usr/bin/env python3
"""Computes the terms of the fast bandwidth path's error budget from the
tables in src/bandwidth_tables.h, as src/bandwidth_math.h derives them
beside fast_entries(): first-order bounds, each rounding at most u = 2^-53
of its result (or half an ulp of its bound), products of two errors left
out. Development only.

Usage: python3 tools/bandwidth-budget.py   (from the package root)
"""
import math
import re
import struct
from decimal import Decimal, getcontext
from fractions import Fraction as F

def d(b): return struct.unpack('<d', struct.pack('<Q', b))[0]
src = open('src/bandwidth_tables.h').read()
log_bits = int(re.search(r'kLogBits = (\d+)', src).group(1))
exp_bits = int(re.search(r'kExpBits = (\d+)', src).group(1))
off = int(re.search(r'kLogOffset = (0x[0-9A-F]+)ULL', src).group(1), 16)
logt = re.findall(r'\{(0x[0-9A-F]+)ULL, (0x[0-9A-F]+)ULL, (0x[0-9A-F]+)ULL\}', src)
step = 1 << (52 - log_bits)
u = 2.0 ** -53
X = 0; Lmin_other = 1
for i, (c, h, l) in enumerate(logt):
    c = d(int(c, 16))
    lo = d(off + i * step); hi = d(off + (i + 1) * step)
    x = max(abs(lo * c - 1), abs(hi * c - 1)); X = max(X, x)
    if c != 1.0:
        Lmin_other = min(Lmin_other, abs(math.log2(lo)), abs(math.log2(hi)))
print("max |x| = 2^%.3f, min |log2 z| outside the central interval = 2^%.3f" % (math.log2(X), math.log2(Lmin_other)))
# exact coefficient errors
ln2 = math.log(2)
coefs = [int(v, 16) for v in re.findall(r'kLogCoef\d = (0x[0-9A-F]+)ULL', src)]
degree = 2 + len(coefs)  # the series' last power: its coefficients are 3 to degree
dc = [abs(F(d(b)) - F((-1) ** (k + 1), k)) for k, b in zip(range(3, degree + 1), coefs)]
# log terms, absolute in ln units at |x| = X
trunc = X ** (degree + 1) / (degree + 1) / (1 - X)
coef = sum(float(e) * X ** k for e, k in zip(dc, range(3, degree + 1)))
cube = X ** 3 / 3 * (1 + X)
evalr = 4 * u * cube            # sq, sq*zh, the Horner steps, the product
rest = u * cube + 2 * u * u * X  # the three sums of rest
series = u * X ** 3              # the term zh^2 zl left out
div = u * cube                   # rest / ln 2 and the sums of bl
abs_ln = trunc + coef + evalr + rest + series + div
# The table's high part is a multiple of 2^-42, so its low part, up to
# 2^-43 in size, is rounded to half its ulp; it and the two sums of low
# that take it in (e1 + low part, then + bl, both of size at most about
# it) are absolute errors, largest relative to |L| where k is 0.
tlo = max(abs(d(int(l, 16))) for _, _, l in logt)
half_ulp_of = lambda x: 2.0 ** (math.floor(math.log2(x)) - 53) if x else 0.0
table = max(half_ulp_of(abs(d(int(l, 16)))) for _, _, l in logt) + 2 * u * (tlo + u)
print("table: low parts up to 2^%.2f, error 2^%.2f" % (math.log2(tlo), math.log2(table)))
abs_log2 = abs_ln / ln2 + table
# relative to |L|: the central interval has |L| >= |x| / ln 2 (1 - X / 2): the terms
# scale with x^3 there; elsewhere |L| >= Lmin_other
rel_central = abs_ln / (X / ln2 * (1 - X / 2)) / ln2 + 4 * u * u
rel_other = abs_log2 / Lmin_other
epsL = max(rel_central, rel_other)
for name, v in [("truncation", trunc), ("coefficients", coef), ("evaluation", evalr), ("rest", rest), ("series at zh", series), ("division", div)]:
    print("  log term %-12s 2^%.2f (ln units, absolute, at |x| = max)" % (name, math.log2(v)))
print("relerr_log: central 2^%.2f, other 2^%.2f" % (math.log2(rel_central), math.log2(rel_other)))
# exp part
R = 2.0 ** -(exp_bits + 1)
c1 = d(int(re.search(r'kExp2Coef1 = (0x[0-9A-F]+)ULL', src).group(1), 16))
poly = 2 ** R - 1
e_trunc = (R * ln2) ** 6 / 720 * 1.01
getcontext().prec = 50
e_c1 = R * abs(float(Decimal(c1) - Decimal(2).ln()))
# ulp-based: |A| < 1: rounding <= 2^-54, twice (A and A + r2 B), times |r|; r * (...) and q: half ulp of |poly|
half_ulp = lambda x: 2.0 ** (math.floor(math.log2(x)) - 53)
e_eval = 2 * 2 ** -54 * R + half_ulp(poly) + half_ulp(poly)  # A, A + r2 B, r * (.), q
e_scaled = 3 * u * poly          # ph q, the sum of the q terms, pl + them, relative to ph
e_small = 2 * 2 ** -106 + 1024 * u * u * ln2   # the table and t_rel; ne lo rounded
d_exp = e_trunc + e_c1 + e_eval + e_scaled + e_small
for name, v in [("truncation", e_trunc), ("c1", e_c1), ("evaluation", e_eval), ("scaling", e_scaled), ("small", e_small)]:
    print("  exp term %-12s 2^%.2f" % (name, math.log2(v)))
d_log = 1024 * ln2 * epsL
print("d_exp 2^%.2f, 1024 ln2 relerr_log 2^%.2f, total 2^%.2f -> %.4f ulp" % (math.log2(d_exp), math.log2(d_log), math.log2(d_exp + d_log), 0.5 + (d_exp + d_log) * 2 ** 53))
