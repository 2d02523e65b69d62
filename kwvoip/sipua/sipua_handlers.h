// Handlers of requests that the dispatch has matched (or not) to a dialog. Worker thread, UA lock held.
#pragma once

#include "kwvoip/sipua/sipua.h"

void sipua_cancel_process(osip_transaction_t *tr, osip_event_t *evt);
void sipua_reinvite_process(sipua_call *call, sipua_dialog *dialog, osip_transaction_t *tr, osip_event_t *evt);
void sipua_bye_process(sipua_call *call, sipua_dialog *dialog, osip_transaction_t *tr, osip_event_t *evt);
void sipua_ack_process(sipua_call *call, sipua_dialog *dialog, osip_event_t *evt);
void sipua_dialog_request_process(sipua_call *call, sipua_dialog *dialog, osip_transaction_t *tr, osip_event_t *evt);
void sipua_new_invite_process(osip_transaction_t *tr, osip_event_t *evt);
// Requests of subscriptions (NOTIFY, SUBSCRIBE, requests in subscription dialogs); true when
// handled here. The request's event already sits in the transaction.
bool sipua_subscriptions_dispatch(osip_transaction_t *tr, osip_event_t *evt);
void sipua_new_subscribe_process(osip_transaction_t *tr, osip_event_t *evt);
void sipua_subscribe_process(sipua_notification *notif, sipua_dialog *dialog, osip_transaction_t *tr,
                             osip_event_t *evt);
// 0 when the NOTIFY belongs to the subscription (Call-ID and our From tag as its To tag); -1 when
// not, -2 missing argument, -5 malformed, -6 no SUBSCRIBE transaction.
int sipua_notify_match_subscription(sipua_subscription *sub, osip_message_t *notify);
void sipua_notify_process(sipua_subscription *sub, sipua_dialog *dialog, osip_transaction_t *tr, osip_event_t *evt);
// A 2xx to our INVITE from a fork we do not keep: ACK it, then hang it up with a BYE.
void sipua_stray_2xx_hangup(sipua_call *call, osip_message_t *ok);
// The dialog's remote target becomes the request's first Contact.
void sipua_dialog_update_remote_target(osip_dialog_t *dialog, osip_message_t *request);
