#pragma once
// The FFT plans of the usual rate conversions, searched once per machine:
// kept in a wisdom file and made from it at the start of every later process.
// The engine has this done on a thread of its own at start, so that the first
// stem load finds the plans ready.

#include <filesystem>
#include <functional>
#include <span>
#include <stop_token>

#include "core/decode/fft_search_process.h"

namespace mirelon::core {

// What searches the plans the wisdom does not hold yet: search_fft_plans_in_child,
// or a stand-in that answers as it does.
using FftSearch =
    std::function<FftSearchEnd(std::span<const FftSearchJob>, const FftWisdomReceiver&, std::stop_token)>;

// Any thread; milliseconds when the wisdom file knows the plans, half a minute
// or so when it does not (the first start on a machine, which writes it),
// spent waiting for the search. Reads the FFT wisdom of `wisdom_file` and
// keeps that file from then on (see use_fft_wisdom_file), makes the plans
// of the converters between 44.1 and 48 kHz, both ways, that the wisdom
// holds (patient where it can, else measured), and has `search` find the
// rest: measured first (seconds), then patient. After each search it adopts
// the wisdom found and makes that plan from it. It holds the planning lock
// only for milliseconds at a time, never across a search: a load that needs
// a plan not yet made plans its own quick one meanwhile. Once `stop` is
// requested it starts nothing further and the search ends at once. With
// planning by estimate only it reads the file and plans nothing. A failure
// only leaves the planning to the loads.
void plan_usual_conversions(const std::filesystem::path& wisdom_file, std::stop_token stop = {},
                            const FftSearch& search = search_fft_plans_in_child) noexcept;

}  // namespace mirelon::core
