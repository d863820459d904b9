#pragma once

#include <functional>

namespace av
{

// The sound devices the desktop lists, asked afresh at each use: speakers and microphones come
// and go while the program runs. The media code takes the list it is given, so that tests hand
// it a stand-in of their choosing.
struct AudioDevices {
    // Whether a sound can be heard: the desktop lists an output.
    std::function<bool()> hasOutput;
    // Whether a sound can be recorded: the desktop lists a microphone.
    std::function<bool()> hasInput;

    // The desktop's lists.
    static AudioDevices system();
};

} // namespace av
