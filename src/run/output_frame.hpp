// Movie frames: the projected maps of every projection of the movie, written on the schedule
// of MOVIE_PARAMS from the level step.
#pragma once

namespace orvane {

// Whether the next frame of the schedule is due at the current t and aexp (the same decision on
// every process).
bool movie_frame_due();

// Draws, combines and writes the maps of every projection of frame imov, with the info file of
// the run beside them, then moves imov to the next frame still to come. Collective.
void output_frame();

}  // namespace orvane
