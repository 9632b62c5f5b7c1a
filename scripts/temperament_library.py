#!/usr/bin/env python3
"""Writes resources/temperaments/library.tsv, the temperament library compiled into Orlune.

Every row comes from one of three sources, in this order of preference:
  * a row fixed by the product (copied exactly as given);
  * a Scala archive file, read from a folder of rows already converted to this form
    (reference_rows.tsv and all12_rows.tsv: cents from 12-TET per class, A = 0);
  * the temperament's published definition (fifths tempered by fractions of a comma,
    a chain of pure fifths, a meantone, an equal division, a table of just ratios),
    computed here.

Usage: scripts/temperament_library.py REFERENCE_DIR > resources/temperaments/library.tsv

The build does not run this script; it only reads the file it writes.
"""
import csv
import math
import sys
from decimal import ROUND_HALF_UP, Decimal
from fractions import Fraction as F

NAMES = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"]
LIMIT = 33.237


def cents(ratio):
    return 1200.0 * math.log2(float(ratio))


PURE_FIFTH = cents(F(3, 2))
PC = cents(F(531441, 524288))  # Pythagorean comma
SC = cents(F(81, 80))  # syntonic comma
SCHISMA = PC - SC

# Position of each class along the circle of fifths from C (C=0, G=1, ..., F=11).
FIFTHS_ORDER = ["C", "G", "D", "A", "E", "B", "F#", "C#", "G#", "D#", "A#", "F"]


def round3(x):
    return float(Decimal(repr(x)).quantize(Decimal("0.001"), rounding=ROUND_HALF_UP))


def normalise(abs_cents):
    """Absolute cents per class (index = class) -> deviations with A = 0."""
    dev = []
    for pc, c in enumerate(abs_cents):
        d = (c - 100.0 * pc + 600.0) % 1200.0 - 600.0
        dev.append(d)
    a = dev[9]
    return [d - a for d in dev]


def from_ratios(ratios):
    return normalise([cents(r) for r in ratios])


def chain(start, tempering):
    """A chain of 12 fifths starting on class `start` (a note name); tempering[k] is added to
    the k-th pure fifth of the chain (11 values, the 12th fifth closes the circle)."""
    assert len(tempering) == 11
    k0 = FIFTHS_ORDER.index(start)
    abs_c = [0.0] * 12
    c = 0.0
    for k in range(12):
        pc = NAMES.index(FIFTHS_ORDER[(k0 + k) % 12])
        abs_c[pc] = c
        if k < 11:
            c += PURE_FIFTH + tempering[k]
    return normalise(abs_c)


def circle(tempering_by_fifth):
    """Circulating temperament: a dict from the lower note of a fifth (on the circle from C)
    to its tempering in cents; unnamed fifths are pure. The sum must close the octave."""
    temps = [tempering_by_fifth.get(n, 0.0) for n in FIFTHS_ORDER]
    assert abs(sum(temps) + PC) < 1e-6, (tempering_by_fifth, sum(temps))
    return chain("C", temps[:11])


def regular(fraction, comma, start="D#"):
    """Regular meantone: every fifth of the chain narrowed by `fraction` of `comma`."""
    return chain(start, [-fraction * comma] * 11)


def pythagorean(start):
    return chain(start, [0.0] * 11)


def equal(step):
    """Equal steps of `step` cents, A kept at 0."""
    return [(pc - 9) * (step - 100.0) for pc in range(12)]


def fmt(values):
    out = []
    for v in values:
        r = round3(v)
        if r == 0:
            r = 0.0
        out.append(f"{r:.3f}".rstrip("0").rstrip(".") if r != 0 else "0")
    return out


def load_reference(folder):
    rows = {}
    with open(f"{folder}/reference_rows.tsv", encoding="utf-8") as f:
        for rec in csv.reader(f, delimiter="\t"):
            if rec[0] == "row_name":
                continue
            rows[rec[0]] = [float(x) for x in rec[3:15]]
    files = {}
    with open(f"{folder}/all12_rows.tsv", encoding="utf-8") as f:
        for rec in csv.reader(f, delimiter="\t", quoting=csv.QUOTE_NONE):
            files[rec[0]] = [float(x) for x in rec[4:16]]
    return rows, files


def fifths(**kw):
    """fifths(C_G=-1/4*PC, ...) with sharps written s: F_s_C_s etc. Keys name the lower note."""
    out = {}
    for k, v in kw.items():
        out[k.replace("_s", "#")] = v
    return circle(out)


# The rows, in stored order, by category. Each entry: (name, source, description).
# source: ("given", [...]) | ("file", "x.scl") | ("ref", name) | ("values", computed list)
GIVEN = {
    "Equal Tempered, Perfect Octave": [0] * 12,
    "Equal Tempered, Streched (1.0 Cent)": [-0.75, -0.667, -0.583, -0.5, -0.417, -0.333, -0.25,
                                            -0.167, -0.083, 0, 0.083, 0.167],
    "Just Tempered (Schugk)": [15.641, -13.686, 19.551, 31.282, 1.955, 13.686, 5.864, 17.596,
                               29.327, 0, 33.237, 3.91],
    "Pythagorean": [-5.865, 7.82, -1.955, -11.73, 1.955, -7.82, 5.865, -3.91, 9.775, 0, -9.775,
                    3.91],
    "Meantone (-1/4) (LargeThird)": [10.265, -13.686, 3.422, 20.53, -3.421, 13.686, -10.265,
                                     6.843, -17.108, 0, 17.108, -6.843],
    "Werckmeister III": [0, -3.91, 3.91, 0, -3.91, 3.91, 0, 1.955, -7.82, 0, 1.955, -1.955],
    "Kirnberger III (1779)": [10.264, 0.489, 3.421, 4.399, -3.422, 8.309, 0.488, 6.842, 2.444,
                              0, 6.354, -1.467],
    "Valotti (1754)": [5.865, 0, 1.955, 3.91, -1.955, 7.82, -1.955, 3.91, 1.955, 0, 5.865,
                       -3.91],
    "Rameau": [11.73, -3.91, 3.91, 0, -3.91, 15.64, -5.865, 7.82, -1.955, 0, 7.82, -7.82],
    "Young II": [5.865, -3.91, 1.955, 0, -1.955, 3.91, -5.865, 3.91, -1.955, 0, 1.955, -3.91],
    "Bach (Kellner, Well-Tempered)": [9.774, -0.001, 3.258, 3.909, -3.258, 7.819, -1.956, 6.516,
                                      1.954, 0, 5.864, -1.303],
}

R = F  # ratios


def just(*r):
    return ("values", from_ratios([F(1)] + list(r)))


CATEGORIES = [
    ("Liktemperert", [
        ("Equal Tempered, Perfect Octave", ("given",), "12 equal semitones"),
        ("Equal Tempered, Perfect Fourth", ("values", equal(cents(F(4, 3)) / 5)),
         "derived: equal semitones of a pure fourth / 5 (99.609 c), octave 4.69 c narrow"),
        ("Equal Tempered, Perfect Fifth", ("values", equal(cents(F(3, 2)) / 7)),
         "derived: equal semitones of a pure fifth / 7 (100.279 c), octave 3.35 c wide"),
        ("Equal Tempered, Streched (1.0 Cent)", ("given",),
         "octave stretched by 1.0 c (1/12 c per semitone)"),
        ("Equal Tempered, Streched (1.25 Cent)", ("values", equal(100 + 1.25 / 12)),
         "derived: octave stretched by 1.25 c (1.25/12 c per semitone)"),
        ("Equal Tempered, Streched (1.5 Cent)", ("values", equal(100 + 1.5 / 12)),
         "derived: octave stretched by 1.5 c (1/8 c per semitone)"),
    ]),
    ("Rein intonasjon", [
        ("Just Tempered (Schugk)", ("given",),
         "Schugk 1980: 1 25/24 9/8 6/5 5/4 4/3 45/32 3/2 8/5 5/3 9/5 15/8 (Bb 33.2376 "
         "written 33.237)"),
        ("Just Tempered (Barbour)",
         just(R(25, 24), R(9, 8), R(6, 5), R(5, 4), R(4, 3), R(45, 32), R(3, 2), R(25, 16),
              R(5, 3), R(9, 5), R(15, 8)),
         "derived, low: no table at hand; 5-limit just scale with sharps as pure thirds above A "
         "and E: 1 25/24 9/8 6/5 5/4 4/3 45/32 3/2 25/16 5/3 9/5 15/8 (Bb capped at 33.237)"),
        ("Naturally harmonious (Thirds)",
         just(R(25, 24), R(9, 8), R(75, 64), R(5, 4), R(4, 3), R(45, 32), R(3, 2), R(25, 16),
              R(5, 3), R(225, 128), R(15, 8)),
         "derived, low: every black key a pure major third above a white key (Euler 1739): "
         "1 25/24 9/8 75/64 5/4 4/3 45/32 3/2 25/16 5/3 225/128 15/8"),
        ("Naturally harmonious",
         just(R(16, 15), R(9, 8), R(6, 5), R(5, 4), R(4, 3), R(45, 32), R(3, 2), R(8, 5),
              R(5, 3), R(9, 5), R(15, 8)),
         "derived, low: extended natural scale, flats a pure third below: 1 16/15 9/8 6/5 5/4 "
         "4/3 45/32 3/2 8/5 5/3 9/5 15/8 (Bb capped at 33.237)"),
    ]),
    ("Pythagoræisk", [
        ("Pythagorean", ("given",), "pyth_12.scl: pure fifths Eb..G#, wolf G#-Eb"),
        ("Pythagorean (Perfect)",
         just(R(135, 128), R(9, 8), R(1215, 1024), R(5, 4), R(4, 3), R(45, 32), R(3, 2),
              R(405, 256), R(5, 3), R(16, 9), R(15, 8)),
         "derived, medium: 'Pythagoreisch-rein' after Schiassi (Meister 1991): semitones "
         "135/128 16/15 135/128 256/243 16/15 135/128 16/15 135/128 256/243 16/15 135/128 "
         "16/15; wolf D-A, schisma fifth D#-Bb"),
        ("Pythagorean (Fifth chain Cb - E)", ("values", pythagorean("B")),
         "derived: pure fifths Cb..E, wolf E-Cb"),
        ("Pythagorean (Fifth chain Db - F#)", ("values", pythagorean("C#")),
         "derived: pure fifths Db..F#, wolf F#-Db"),
        ("Pythagorean (Fifth chain Ebb - G)", ("values", pythagorean("D")),
         "derived: pure fifths Ebb..G, wolf G-Ebb"),
        ("Pythagorean (Fifth chain Fb - A)", ("values", pythagorean("E")),
         "derived: pure fifths Fb..A, wolf A-Fb"),
        ("Pythagorean (Fifth chain F - A#)", ("values", pythagorean("F")),
         "derived: pure fifths F..A#, wolf A#-F"),
        ("Pythagorean (Fifth chain Gb - B)", ("values", pythagorean("F#")),
         "derived: pure fifths Gb..B, wolf B-Gb (as zwolle.scl)"),
        ("Pythagorean (Fifth chain Ab - C#)", ("values", pythagorean("G#")),
         "derived: pure fifths Ab..C#, wolf C#-Ab"),
        ("Pythagorean (Fifth chain Bb - D#)", ("values", pythagorean("A#")),
         "derived: pure fifths Bb..D#, wolf D#-Bb"),
    ]),
    ("Middeltoneart", [
        ("Meantone", ("values", regular(F(1, 4), SC)),
         "derived: regular 1/4 SC meantone Eb..G# (meanquar.scl), the plain meantone"),
        ("Meantone # (-1/4)", ("values", regular(F(1, 4), SC, start="A#")),
         "derived, medium: 1/4 SC meantone with D# instead of Eb (chain Bb..D#)"),
        ("Meantone b (-1/4)", ("values", regular(F(1, 4), SC, start="G#")),
         "derived, medium: 1/4 SC meantone with Ab instead of G# (chain Ab..C#)"),
        ("Meantone (-1/4) (LargeThird)", ("given",),
         "meanquar.scl: 1/4 SC meantone Eb..G#, pure major thirds"),
        ("Meantone (Small third)", ("values", regular(F(1, 3), SC)),
         "derived: 1/3 SC meantone Eb..G#, pure minor thirds (meanthird.scl)"),
        ("Meantone (Homogeneous)", ("values", regular(F(1, 5), SC)),
         "derived, low: 1/5 SC meantone Eb..G#, fifths and major thirds equally impure"),
        ("Meantone (Homogeneous third)", ("values", regular(F(2, 7), SC)),
         "derived, medium: Meister's 'terz-homogene Mitteltoenigkeit' = 2/7 SC meantone Eb..G#"),
        ("Meantone (Homogeneous gradated)",
         ("values", fifths(F=-SC / 6, C=-SC / 6, G=-SC / 6, D=-SC / 6, A=-SC / 6, E=-SC / 6,
                           B=-SC / 12, F_s=-SC / 12, C_s=-SC / 12, D_s=-SC / 12, A_s=-SC / 12,
                           G_s=-PC + SC * 6 / 6 + 5 * SC / 12)),
         "derived, low: graded 1/6 SC meantone: F-C-G-D-A-E-B 1/6 SC, B-F#-C#-G# and Eb-Bb-F "
         "1/12 SC, G#-Eb takes the rest (+7.0 c)"),
    ]),
    ("Komma-tempereringar", [
        ("Comma - Temperament (1/7)", ("ref",), "meansev.scl, high: 1/7 SC meantone Eb..G#"),
        ("Comma - Temperament (1/8)", ("ref",), "meaneight.scl, high: 1/8 SC meantone Eb..G#"),
        ("Comma - Temperament (1/9)", ("ref",), "meannine.scl, high: 1/9 SC meantone Eb..G#"),
        ("Comma - Temperament (2/9)", ("values", regular(F(2, 9), SC)),
         "derived: 2/9 SC meantone Eb..G# (mean2nine.scl has D# for Eb)"),
        ("Comma - Temperament (1/10)", ("ref",), "meanten.scl, high: 1/10 SC meantone Eb..G#"),
        ("Comma - Temperament (3/11)", ("ref",), "mean11.scl, high: 3/11 SC meantone Eb..G#"),
        ("Pythagorei comma (3-Split)", ("values", fifths(G=-PC / 3, D=-PC / 3, A=-PC / 3)),
         "derived, medium: Schugk's three-way split: G-D, D-A, A-E 1/3 PC, rest pure"),
        ("Pythagorei comma (4-Split)",
         ("values", fifths(C=-PC / 4, G=-PC / 4, D=-PC / 4, B=-PC / 4)),
         "derived, medium: C-G, G-D, D-A, B-F# 1/4 PC, rest pure (Werckmeister's placing)"),
        ("Pythagorei comma (5-Split)",
         ("values", fifths(C=-PC / 5, G=-PC / 5, D=-PC / 5, A=-PC / 5, E=-PC / 5)),
         "derived, medium: C-G-D-A-E-B 1/5 PC, rest pure"),
        ("Pythagorei comma (6-Split)",
         ("values", fifths(C=-PC / 6, G=-PC / 6, D=-PC / 6, A=-PC / 6, E=-PC / 6, B=-PC / 6)),
         "derived, medium: C-G-D-A-E-B-F# 1/6 PC, rest pure (Young's placing)"),
        ("Pythagorei comma (6 & 12-Split)",
         ("values", fifths(F=-PC / 6, C=-PC / 6, G=-PC / 6, D=-PC / 6, A=-PC / 6, E=-PC / 6,
                           B=-PC / 12, F_s=-PC / 12, C_s=-PC / 12, D_s=-PC / 12,
                           A_s=-PC / 12, G_s=5 * PC / 12)),
         "derived, medium: F-C-G-D-A-E-B 1/6 PC, B-F#-C#-G# and Eb-Bb-F 1/12 PC, G#-Eb "
         "5/12 PC wide (Meister)"),
        ("Syntonic comma (2-Split)", ("values", fifths(D=-SC / 2, A=-SC / 2, F_s=-SCHISMA)),
         "derived, medium: D-A, A-E 1/2 SC, F#-C# a schisma narrow, rest pure"),
        ("Syntonic comma (4-Split)",
         ("values", fifths(C=-SC / 4, G=-SC / 4, D=-SC / 4, A=-SC / 4, C_s=-SCHISMA)),
         "derived, medium: C-G-D-A-E 1/4 SC, C#-Ab a schisma narrow, rest pure (Meister)"),
        ("Syntonic comma (5-Split)",
         ("values", fifths(C=-SC / 5, G=-SC / 5, D=-SC / 5, A=-SC / 5,
                           **{k: -(SC / 5 + SCHISMA) / 8
                              for k in ["E", "B", "F_s", "C_s", "G_s", "D_s", "A_s", "F"]})),
         "derived, medium: C-G-D-A-E 1/5 SC, the other eight fifths share 1/5 SC + schisma"),
    ]),
    ("Historiske orgel", [
        ("Organ of Freiberg (Silbermann-Orgel, 1985)", ("file", "freiberg.scl"),
         "freiberg.scl, high: G. Silbermann organ (1735), St. Petri Freiberg, as of 1985"),
        ("Organ of Fribourg (Manderscheidt-Orgel, 1640)", ("file", "fribourg.scl"),
         "fribourg.scl, high: Manderscheidt organ in Fribourg (1640)"),
        ("Organ of Hamburg (Schnitger-Orgel, 1993)", ("file", "vogelh_jakobi.scl"),
         "vogelh_jakobi.scl, high: H. Vogel's temperament for the Schnitger organ, "
         "St. Jakobi Hamburg (1993)"),
        ("Organ of Maihingen (Baumeister-Orgel, 1737)", ("file", "maihingen.scl"),
         "maihingen.scl, high: Baumeister organ in Maihingen (1737), measured (Ratte)"),
        ("Organ of Muri (Evangelien-Orgel)", ("file", "bossart-muri.scl"),
         "bossart-muri.scl, medium: Bossart's modified meantone (1743/44) of the Muri choir "
         "organ (Billeter)"),
        ("Organ of Niederbobritzsch (Göthel-Orgel)", ("file", "niederbobritzsch.scl"),
         "niederbobritzsch.scl, high: Goethel organ, Niederbobritzsch (K. Walter 1988)"),
        ("Organ of Weingarten (Gabler-Orgel, 1750)", ("file", "weingarten.scl"),
         "weingarten.scl, high: Gabler organ in Weingarten (1750)"),
        ("Organ of Weingarten (Gabler-Orgel, 1983)", ("file", "weingarten2.scl"),
         "weingarten2.scl, high: Gabler organ in Weingarten after the 1983 restoration"),
    ]),
    ("Renessanse / Tidleg barokk", [
        ("Agricola (Martin, 1539, 1543, 1545)", ("ref",),
         "agricola.scl, low: Rudimenta 1539; agricola_p.scl (1545) is the other reading"),
        ("Ammerbach (1571)", ("ref",), "ammerbach.scl, medium: Ammerbach 1571 after Ratte p.412"),
        ("Ammerbach (1583, Interpretation 1)", ("file", "ammerbach1.scl"),
         "ammerbach1.scl, high: Ammerbach (1571, 1583) interpretation 1, Ratte 1991"),
        ("Ammerbach (1583, Interpretation 2)", ("file", "ammerbach2.scl"),
         "ammerbach2.scl, high: Ammerbach (1571, 1583) interpretation 2, Ratte 1991"),
        ("Bermudo (1555)", ("ref",), "bermudo.scl, medium: bermudo2.scl is Ratte's reading"),
        ("Ganassi (1543)", ("ref",), "ganassi.scl, high"),
        ("Grammateus (1518)", ("ref",),
         "grammateus.scl, high: whole tones halved geometrically, B-F# and Bb-F 1/2 PC"),
        ("Lublin (1540)", ("ref",), "lublin.scl, high: interpreted by Ratte"),
        ("Ramis de Pareia (1482)", ("ref",), "ramis.scl, high: Ramis's monochord"),
        ("Reinhard (Andreas, 1604)", ("ref",), "reinhard.scl, high: Reinhard's monochord"),
        ("Salinas (-1/3)", ("ref",), "meanthird.scl, high: 1/3 SC meantone Eb..G#"),
    ]),
    ("Bach og samtidige", [
        ("Bach (Billeter, Well-Tempered)", ("ref",),
         "billeter2.scl, medium: Billeter's Bach temperament (1977/79)"),
        ("Bach (Kelletats, 1966)", ("ref",),
         "low: from Tessmer 1994's description: G-D-A-E 1/3 diaschisma, C-G and E-B a schisma "
         "narrow, rest pure (kelletat.scl is Lange's reading)"),
        ("Bach (Kellner, Well-Tempered)", ("given",),
         "C-G-D-A-E 2/9 PC and B-F# 1/9 PC narrow, rest pure"),
        ("Bach (Kellner, 1977)", ("file", "kellner.scl"),
         "kellner.scl, high: Kellner 1977, C-G-D-A-E and B-F# 1/5 PC, rest pure"),
        ("Bach (Klais)", ("ref",), "klais.scl, high"),
        ("Bendeler (Fractions)", ("file", "bendeler-b.scl"),
         "bendeler-b.scl, medium: 'Die Brueche nach Bendeler' (Erdmann p.342)"),
        ("Bendeler III", ("ref",), "bendeler3.scl, high: four fifths 1/4 PC (c.1690)"),
        ("Kellner", ("ref",),
         "kellner.scl, medium: 1/5 PC Bach tuning; kellner_org.scl differs by under 0.07 c"),
        ("Kirnberger I (1766)", ("ref",),
         "marpurg-t1.scl, medium: D-A a full SC narrow, F#-C# a schisma, rest pure"),
        ("Kirnberger II (1771)", ("ref",),
         "kirnberger1.scl, medium: D-A, A-E 1/2 SC, F#-C# a schisma narrow, rest pure (Lange)"),
        ("Kirnberger II (1776)", ("values", fifths(D=-PC / 2, A=-PC / 2)),
         "derived, medium: Schugk's Kirnberger II (1776): D-A, A-E 1/2 PC, rest pure"),
        ("Kirnberger III (1779)", ("given",),
         "kirnberger.scl: C-G-D-A-E 1/4 SC, F#-C# a schisma narrow, rest pure"),
        ("Neidhardt (1724, Grosse Stadt)", ("ref",), "neidhardt3.scl, high"),
        ("Neidhardt (1732, Dorf)", ("ref",), "neidhardt-t1.scl, high: third-circle no. 1"),
        ("Neidthardt I", ("file", "neidhardt1.scl"), "neidhardt1.scl, high: Neidhardt I (1724)"),
        ("Neidthardt II", ("file", "neidhardt2.scl"),
         "neidhardt2.scl, high: Neidhardt II (1724)"),
        ("Neidthardt III", ("file", "neidhardt3.scl"),
         "neidhardt3.scl, high: Neidhardt III (1724), grosse Stadt"),
        ("Rameau", ("given",),
         "F-C-G-D-A-E-B 1/4 PC narrow, B-F#-C#-G#-D# pure, D#-A#-F 1/4 PC wide"),
        ("Rameau (-1/4)", ("ref",),
         "rameau.scl, low: Rameau's modified meantone (1725) on 1/4 SC"),
        ("Sorge", ("ref",),
         "sorge3.scl, medium: Sorge 1758: C-G-D-A 1/6 PC; A-E, B-F#-C#, Ab-Eb-Bb-F 1/12 PC"),
        ("Valotti (1754)", ("given",), "vallotti.scl: F-C-G-D-A-E-B 1/6 PC, rest pure"),
        # Werckmeister I to IV are his four well-temperaments, which the archive and most books
        # number III to VI.
        ("Werckmeister I", ("ref",),
         "werck3.scl, medium: the famous first 'correct temperament' (1681/1691), C-G-D-A and "
         "B-F# 1/4 PC narrow, rest pure; elsewhere mostly called Werckmeister III"),
        ("Werckmeister II", ("ref",),
         "werck4.scl, medium: the second, on 1/3 PC; elsewhere mostly called Werckmeister IV"),
        ("Werckmeister III", ("given",),
         "werck5.scl: the third, D-A-E, F#-C#-G# and F-C 1/4 PC narrow, G#-Eb 1/4 PC wide; "
         "elsewhere mostly called Werckmeister V"),
        ("Werckmeister IV", ("file", "werck6_cor.scl"),
         "werck6_cor.scl, medium: the septenarius with D = 175 (printed 176 gives a 186 c whole "
         "tone C-D, judged a misprint); elsewhere mostly called Werckmeister VI"),
    ]),
    ("Schlick-variantar", [
        ("Schlick (Barbour)", ("ref",), "schlick-barbour.scl, high"),
        ("Schlick (Dupont)", ("special",),
         "derived, medium: Dupont 1935: 1/4 SC meantone Eb..C#, G# midway between G# and Ab "
         "(793.15 c)"),
        ("Schlick (Lange)", ("ref",),
         "schlick-lange.scl, high: ten fifths 3/16 SC narrow, Ab-Eb as much wide, wolf C#-Ab"),
        ("Schlick (Ratte)", ("ref",), "schlick-ratte.scl, high"),
        ("Schlick (Schugk)", ("ref",),
         "schlick-schugk.scl, high: Schugk 1980: eleven fifths 1/5 PC narrow Eb..G#, "
         "G#-Eb 6/5 PC wide"),
        ("Schlick (Tessmer)", ("ref",),
         "schlick-tessmer.scl, high: F..B 3/16 PC, B-F#-C# and Eb-Bb-F 1/12 PC"),
        ("Schlick (Vogel)", ("special",),
         "derived, low: no Vogel table at hand; Schlick's own rules read with 1/5 SC (Lange "
         "1978): Eb..C# 1/5 SC narrow, Ab-Eb as much wide, wolf C#-Ab"),
    ]),
    ("Marpurg-system", [
        ("Marpurg I", ("ref",), "marpurg-t1.scl, medium: identical to Kirnberger I"),
        ("Marpurg II", ("ref",), "marpurg-t2.scl, medium"),
        ("Marpurg III", ("ref",), "marpurg-t3.scl, high"),
        ("Marpurg IV", ("ref",), "marpurg-t4.scl, high"),
        ("Marpurg V", ("ref",), "marpurg-t5.scl, high"),
        ("Marpurg VI", ("ref",), "grammateus.scl, medium: 'also Marpurg nr. 6'"),
        ("Marpurg VII", ("ref",), "marpurg-t7.scl, high"),
        ("Marpurg VIII", ("ref",), "marpurg-t8.scl, high"),
        ("Marpurg IX", ("ref",), "marpurg-t9.scl, high"),
        ("Marpurg X", ("ref",), "neidhardtn.scl, medium: 'also Marpurg nr. 10'"),
        ("Marpurg XI", ("ref",), "marpurg-t11.scl, high"),
        ("Marpurg XII", ("ref",), "marpurg-t12.scl, high"),
    ]),
    ("Silbermann og andre", [
        ("Barnes (1971)", ("ref",), "barnes2.scl, high: 1/8 PC"),
        ("Barnes (1977)", ("ref",), "barnes.scl, high: 1/6 PC"),
        ("Bossart I", ("ref",), "bossart1.scl, high: erste Anweisung"),
        ("Bossart II", ("file", "bossart2.scl"), "bossart2.scl, high: zweite Anweisung"),
        ("Bossart III", ("file", "bossart3.scl"), "bossart3.scl, high: dritte Anweisung"),
        ("Bruder (1829)", ("ref",), "bruder.scl, medium: systematised by Ratte"),
        ("Diatonic (Chromatic addition)",
         just(R(25, 24), R(9, 8), R(6, 5), R(5, 4), R(4, 3), R(45, 32), R(3, 2), R(25, 16),
              R(5, 3), R(16, 9), R(15, 8)),
         "derived, medium: Kellner 1979: D-A, F#-C#, Eb-Bb a SC narrow, G#-Eb a diesis wide: "
         "1 25/24 9/8 6/5 5/4 4/3 45/32 3/2 25/16 5/3 16/9 15/8"),
        ("Goebel (1967)", ("ref",), "goebel.scl, medium: single archive copy"),
        ("Kelletat (1960)", ("ref",), "klais.scl, low: differs from Kelletat 1966 only at E"),
        ("Kelletat (1966)", ("ref",), "kelletat.scl, high"),
        ("Kircher",
         just(R(16, 15), R(9, 8), R(6, 5), R(5, 4), R(4, 3), R(45, 32), R(3, 2), R(8, 5),
              R(5, 3), R(16, 9), R(15, 8)),
         "derived, low: no table at hand; the just monochord of Zarlino's kind that Kircher "
         "1650 reproduces: 1 16/15 9/8 6/5 5/4 4/3 45/32 3/2 8/5 5/3 16/9 15/8"),
        ("Lambert (1774)", ("ref",), "lambert.scl, high"),
        ("Malcolm (Alexander, 1721)", ("ref",), "malcolm.scl, high: Malcolm's monochord"),
        ("Meister", ("ref",), "meister-p12.scl, low: his own 1/6-1/12 PC temperament"),
        ("Mersenne (Fractions)", ("file", "mersen_s2.scl"),
         "mersen_s2.scl, low: Mersenne's spinet tuning in ratios (Traite de l'orgue p.42)"),
        ("Mersenne (Marin, 1636)", ("ref",),
         "mersenne-t.scl, medium: equal temperament with just 5/4 (1636)"),
        ("Rossi (-1/5)", ("ref",), "meanfifth.scl, medium: 1/5 SC meantone Eb..G#"),
        ("Rossi (-2/9)", ("values", regular(F(2, 9), SC)),
         "derived, medium: 2/9 SC meantone Eb..G# (mean2nine.scl has D# for Eb)"),
        ("Schneegass I (1590)", ("ref",), "schneegass1.scl, high: meantone, 1st method"),
        ("Schneegass II (1590)", ("file", "schneegass2.scl"),
         "schneegass2.scl, high: meantone, 2nd method (geometric)"),
        ("Schneegass III (1590)", ("file", "schneegass3.scl"),
         "schneegass3.scl, high: meantone, 3rd method (numeric)"),
        ("Silbermann (-1/6)", ("ref",), "meansixth.scl, medium: 1/6 SC meantone Eb..G#"),
        ("Silbermann (1/6)", ("file", "silbermann2.scl"),
         "silbermann2.scl, medium: 1/6 PC meantone Eb..G#"),
        ("Stanhope (1801)", ("ref",), "stanhope.scl, high"),
        ("Trost (Johann Caspar, 1677)", ("ref",), "trost.scl, high: after Ratte"),
        ("Van Zwolle", ("ref",), "zwolle.scl, medium: Pythagorean on Gb (Gb..B)"),
        ("Veroli (Ordinaire)", ("ref",), "veroli-ord.scl, high: temperament ordinaire"),
        ("Wiegleb", ("file", "wiegleb-book.scl"),
         "wiegleb-book.scl, medium: Wiegleb workshop book, 2nd half 18th c. (Ratte p.406)"),
        ("Wiegleb (1790)", ("file", "wiegleb.scl"),
         "wiegleb.scl, high: Wiegleb's organ temperament (1790)"),
        ("Young I", ("ref",), "young1.scl, medium: 1/12 and 3/16 SC (1800)"),
        ("Young II", ("given",), "young.scl: C-G-D-A-E-B-F# 1/6 PC, rest pure"),
        ("Zarlino (-2/7)", ("ref",), "mean2sev.scl, high: 2/7 SC meantone Eb..G#"),
    ]),
]


def schlick_dupont():
    # 1/4 SC meantone Eb..C# (Dupont's values), G# midway between the chain's G# and Ab.
    fifth = PURE_FIFTH - SC / 4
    abs_c = [0.0] * 12
    for k in range(-3, 8):  # Eb .. C#
        abs_c[(7 * k) % 12] = (k * fifth) % 1200.0
    g_sharp = (8 * fifth) % 1200.0
    a_flat = (-4 * fifth) % 1200.0
    abs_c[8] = (g_sharp + a_flat) / 2
    return normalise(abs_c)


def schlick_vogel():
    # Eb..C#: ten fifths 1/5 SC narrow; Ab-Eb wide by the same amount; C#-Ab closes.
    t = -SC / 5
    return chain("G#", [-t] + [t] * 10)


def main():
    folder = sys.argv[1]
    ref, files = load_reference(folder)
    out = ["# Orlune temperament library: one row per temperament, in menu order.",
           "# Columns: name, category, cents from 12-TET for C C# D D# E F F# G G# A A# B "
           "(A = 0), description.",
           "# The description says where the values come from; the temperament menus show it.",
           "# It starts with 'x.scl' when the row is that Scala archive file's (C as 1/1).",
           "# SC = syntonic comma, PC = Pythagorean comma.",
           "# Written by scripts/temperament_library.py."]
    seen = set()
    for category, rows in CATEGORIES:
        for name, source, description in rows:
            assert name not in seen, name
            seen.add(name)
            kind = source[0]
            if kind == "given":
                values = GIVEN[name]
            elif kind == "ref":
                values = ref[name]
            elif kind == "file":
                values = files[source[1]]
            elif name == "Schlick (Dupont)":
                values = schlick_dupont()
            elif name == "Schlick (Vogel)":
                values = schlick_vogel()
            else:
                values = source[1]
            values = [round3(v) for v in values]
            assert values[9] == 0, name
            capped = [max(-LIMIT, min(LIMIT, v)) for v in values]
            if capped != values:
                print(f"capped {name}: {values}", file=sys.stderr)
            out.append("\t".join([name, category] + fmt(capped) + [description]))
    assert len(seen) == 137, len(seen)
    print("\n".join(out))


if __name__ == "__main__":
    main()
