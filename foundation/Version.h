// The build's version text, set by each program's start-up before anything
// logs or talks to a peer.
#pragma once

inline constexpr const char* kServiceVersionText =
    "0.7b36 (Build 738) NT-Service Built Sep 29 1999 23:40:48.";
inline constexpr const char* kWindowVersionText =
    "0.7b36 (Build 738) Windows Built Sep 29 1999 23:37:17.";
inline constexpr const char* kProductTitle = "Velk (Velk Game Server)";

const char* GetVersionText();
void SetVersionText(const char* text);
