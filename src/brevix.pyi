"""brevix Python extension module"""

def init(vocab_path: str | bytes | bytearray = "", router_path: str | bytes | bytearray = "", quiet: bool = True) -> None:
    """Initializes or re-loads brevix engine with optional custom asset paths."""

def compress(text: str | bytes | bytearray) -> bytes:
    """Compresses a string into brevix bytes."""

def decompress(packed_bytes: str | bytes | bytearray) -> str:
    """Decompresses brevix bytes back into a string."""

def train(
    corpus_or_path: str | bytes | bytearray,
    output_filepath: str | bytes | bytearray = "router_stateless_v4.json",
    quiet: bool = False,
) -> None:
    """Trains the router state matrix on a text string or corpus file."""
