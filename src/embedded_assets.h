// Placeholder until the generated word list lands.
#pragma once
inline constexpr const char* EMBEDDED_VOCAB_CHUNKS[33] = {"", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", ""};
