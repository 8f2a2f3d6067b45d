/*
 * Power voting: before a stage opens, the library asks the platform's
 * power service for what the vector-heavy stages need, with three requests
 * in a fixed order through VEK_power_set (null context: the process's
 * default client):
 *
 *   1. the compute client class;
 *   2. dynamic clock scaling off in performance mode, with a target voltage
 *      corner from the vote level of the open record's debug options
 *      (bits 3 to 6 of debug_options1): level 0 (recommended) asks for the
 *      highest corner, TURBO (6); levels 1 to 6 ask for corners 1 to 6;
 *      levels 7 to 15 are invalid, logged, and taken as 0;
 *   3. power for the YPX vector unit.
 *
 * The first refused request ends the vote (later ones are not made) with
 * an error line in the runtime log. The stage open goes on whatever the
 * vote returns, and no close withdraws it; nothing about the vote is kept.
 */
#ifndef CORVANTA_PLATFORM_TAVOLIN_CORVANTA_VOTE_H
#define CORVANTA_PLATFORM_TAVOLIN_CORVANTA_VOTE_H

#include "corvanta.h"

/* Vote levels (bits 3 to 6 of debug_options1). */
enum {
    CORVANTA_VOTE_RECOMMENDED = 0, /* as CORVANTA_VOTE_TURBO */
    CORVANTA_VOTE_SVS2 = 1,
    CORVANTA_VOTE_SVS = 2,
    CORVANTA_VOTE_SVSPLUS = 3,
    CORVANTA_VOTE_NOM = 4,
    CORVANTA_VOTE_NOMPLUS = 5,
    CORVANTA_VOTE_TURBO = 6,
    CORVANTA_MAX_VOTE = 7 /* 7 and above are invalid and become 0 */
};

/* The vote of an analysis open and of a blend open: corvanta_vote_main on
 * the record. */
int corvanta_vote_analysis(const corvanta_dsp_analysis_open_params_t* params);
int corvanta_vote_blend(const corvanta_dsp_blend_open_params_t* params);

/* The three requests for an open record of either kind (it reads
 * debug_options1 and debug_options2). 0 when all three were granted, 1
 * otherwise (also for a null record, which makes no request). */
template <typename OpenParams>
int corvanta_vote_main(const OpenParams* params);

extern template int corvanta_vote_main<corvanta_dsp_analysis_open_params_t>(
    const corvanta_dsp_analysis_open_params_t* params);
extern template int corvanta_vote_main<corvanta_dsp_blend_open_params_t>(
    const corvanta_dsp_blend_open_params_t* params);

/* The single requests: 0 granted, 1 refused (logged). `vote` is the target
 * corner, 1 to 6. */
int vote_compute_client_class();
int vote_dcvs(int vote);
int vote_ypx();

#endif /* CORVANTA_PLATFORM_TAVOLIN_CORVANTA_VOTE_H */
