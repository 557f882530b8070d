#pragma once

// A tiny icon of our own for drawing tests: one black square filling its view box.
inline constexpr const char* testSquareSvg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="20" height="20" viewBox="0 0 20 20"><rect x="0" y="0" width="20" height="20" fill="black"/></svg>)";
