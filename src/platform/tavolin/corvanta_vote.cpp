// Power voting: compute class, clock corner and vector-unit power, in that
// order, through the platform's power service.
#include "corvanta_vote.h"

#include <cstring>

#include "corvanta_log.h"
#include "debug_options.h"
#include "vek.h"

namespace {

// A request record cleared to all zero, of the given type.
VEK_power_request_t cleared_request(VEK_power_request_type_t type) {
    VEK_power_request_t request;
    // Clearing comes before the type is set, since it would wipe it; fields a caller leaves alone
    // then reach the service as zero, not as leftover stack bytes.
    std::memset(&request, 0, sizeof(request));
    request.type = type;
    return request;
}

}  // namespace

int vote_compute_client_class() {
    VEK_power_request_t request = cleared_request(VEK_power_set_apptype);
    request.apptype = VEK_POWER_COMPUTE_CLIENT_CLASS;
    // The service's own code goes no further than the log line; callers see just 0 or 1.
    const int ret = VEK_power_set(nullptr, &request);
    if (ret != 0) {
        CORVANTA_LOG_RT(CORVANTA_LOG_ERROR, "Unable to set compute class %s, ret: %d\n",
                        "vote_compute_client_class", ret);
        return 1;
    }
    return 0;
}

// Expects a level that corvanta_vote_main has already resolved: `vote` is cast and passed on
// unchecked, and 0 is not turned into the highest corner here.
int vote_dcvs(int vote) {
    VEK_power_request_t request = cleared_request(VEK_power_set_DCVS_v2);
    request.dcvs_v2.dcvs_enable = 0;  // dynamic clock scaling off
    request.dcvs_v2.dcvs_option = VEK_DCVS_V2_PERFORMANCE_MODE;
    request.dcvs_v2.set_latency = 0;
    request.dcvs_v2.set_dcvs_params = 1;
    request.dcvs_v2.dcvs_params.target_corner = static_cast<uint32_t>(vote);
    // Neither bound carries a vote level, so the target corner alone expresses the vote.
    request.dcvs_v2.dcvs_params.min_corner = VEK_DCVS_VCORNER_DISABLE;
    request.dcvs_v2.dcvs_params.max_corner = VEK_DCVS_VCORNER_DISABLE;
    const int ret = VEK_power_set(nullptr, &request);
    if (ret != 0) {
        CORVANTA_LOG_RT(CORVANTA_LOG_ERROR, "Unable to set DCVS options %s, ret: %d\n",
                        "vote_dcvs", ret);
        return 1;
    }
    return 0;
}

int vote_ypx() {
    VEK_power_request_t request = cleared_request(VEK_power_set_YPX);
    request.ypx.power_up = 1;
    const int ret = VEK_power_set(nullptr, &request);
    if (ret != 0) {
        CORVANTA_LOG_RT(CORVANTA_LOG_ERROR, "Unable to vote for YPX power %s, ret: %d\n",
                        "vote_ypx", ret);
        return 1;
    }
    return 0;
}

template <typename OpenParams>
int corvanta_vote_main(const OpenParams* params) {
    if (params == nullptr) {
        CORVANTA_LOG_RT(CORVANTA_LOG_ERROR, "Null parameters %s\n", "corvanta_vote_main");
        return 1;
    }
    // The null check above must stay ahead of this read of the record.
    unsigned int level = debug_options::get_vote(params->debug_options1, params->debug_options2);
    if (level >= static_cast<unsigned int>(CORVANTA_MAX_VOTE)) {
        CORVANTA_LOG_RT(CORVANTA_LOG_ERROR,
                        "Voting option invalid %s, using recommended vote\n",
                        "corvanta_vote_main");
        level = CORVANTA_VOTE_RECOMMENDED;
    }
    if (vote_compute_client_class() != 0) return 1;
    // Runs after the range check so that an invalid level gets the same corner as the recommended
    // one: 9 is logged, becomes 0, then 6, while 4 passes through as 4.
    if (level == CORVANTA_VOTE_RECOMMENDED) level = CORVANTA_VOTE_TURBO;
    if (vote_dcvs(static_cast<int>(level)) != 0) return 1;
    // A refusal here returns 1 although the class and corner requests were already granted; they
    // are not undone.
    return vote_ypx() != 0 ? 1 : 0;
}

// The template body is visible only in this source file, so another record type needs its own
// instantiation here and a matching extern declaration in the header.
template int corvanta_vote_main<corvanta_dsp_analysis_open_params_t>(
    const corvanta_dsp_analysis_open_params_t* params);
template int corvanta_vote_main<corvanta_dsp_blend_open_params_t>(
    const corvanta_dsp_blend_open_params_t* params);

int corvanta_vote_analysis(const corvanta_dsp_analysis_open_params_t* params) {
    return corvanta_vote_main(params);
}

int corvanta_vote_blend(const corvanta_dsp_blend_open_params_t* params) {
    return corvanta_vote_main(params);
}
