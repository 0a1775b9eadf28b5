#pragma once
// A seam for tests: makes the flushes of new files, or of folders, report
// failure (as a disk that refuses the flush would), so what follows a
// failed flush can be shown. The platform files ask it before each flush.

enum class FlushFault { None, Files, Folders };

// From now on the flushes of that kind fail; None: every flush is done.
void failFlushesForTests(FlushFault fault);

bool flushFailsForTests(FlushFault kind);
