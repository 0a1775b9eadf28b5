#pragma once
// Bytes received of a total ─► the percentage a progress display shows.

// The percentage shown for a progress report: product first, truncated
// toward zero; 0 while the total is unknown.
int transferPercent(double downloadTotal, double downloadNow);
