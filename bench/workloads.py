"""The templates that bench/run and bench/merge_speed time: random words with escapes at
random distances (selectors mixed: digits, letters of both cases and $$), and the
arguments merged into them."""
import random

SELECTORS = [b"1", b"2", b"3", b"4", b"5", b"6", b"7", b"8", b"9", b"A", b"a", b"$"]
WORDS = (b"lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor "
         b"incididunt ut labore et dolore magna aliqua enim ad minim veniam quis nostrud").split()
PIECE = 4 << 20  # the template repeats every 4 MiB: far more than a branch predictor learns


def arguments(rng, low, high):
    """Ten arguments, 1 to 35 after the flag naming the first ten of them."""
    return ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(low, high)))
            for _ in range(10)]


def make_piece(mean_gap, seed):
    """Random words, with an escape after runs of 0 to 2*mean_gap-4 bytes (none if 0);
    no escape is cut at the end, so the piece can be repeated."""
    rng = random.Random(seed)
    text = b" ".join(rng.choice(WORDS) for _ in range(PIECE // 4)) + b"\n"
    if not mean_gap:
        return text[:PIECE]
    piece = bytearray()
    at = 0
    while True:
        run = text[at:at + rng.randint(0, 2 * mean_gap - 4)]
        if len(piece) + len(run) + 2 > PIECE:
            return bytes(piece) + b" " * (PIECE - len(piece))
        piece += run + b"$" + rng.choice(SELECTORS)
        at = (at + len(run)) % (len(text) - 2 * mean_gap)


def write_repeated(path, piece, size):
    with open(path, "wb") as out:
        for _ in range(size // PIECE):
            out.write(piece)


WORKLOADS = [
    # name, mean distance between escapes, argument lengths
    ("no escapes", 0, (1, 8)),
    ("1 per ~50 B, random", 50, (1, 8)),
    ("1 per ~11 B, random", 11, (1, 8)),
    ("long arguments, 1 per ~50 B", 50, (170, 190)),
]
