// The end of accepted incoming subscriptions: once the period granted to the subscriber has run
// out, or the subscription was marked terminated, the user agent raises SIPUA_EVENT_INSUB_ENDED
// once, carrying the last SUBSCRIBE, and releases the record.
#pragma once

// One pass over the incoming subscriptions; call it with the UA lock held. Returns the number of
// subscriptions ended.
int sipua_insubscriptions_end_expired();
