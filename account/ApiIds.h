/*
 * Fixes in one place the spelling of the JSON property names, category names and status texts that
 * account code looks up and compares. Property names are juce::Identifier objects, which JUCE
 * pools, so finding one in a DynamicObject compares pointers instead of characters. Texts that
 * occur as values are juce::String and compare character by character, case included. The
 * constants are inline, so the source files that include them share a single object for each name.
 */
#pragma once

#include <juce_core/juce_core.h>

namespace kestro::licensing
{
/** Keys of the web account API's documents, shared by every reader and writer. */
namespace ApiIds
{
    // envelope
    inline const juce::Identifier status { "status" };
    inline const juce::Identifier ok { "ok" };
    inline const juce::Identifier message { "message" };
    // For an API request that was cancelled this holds ApiClient::cancelledCode,
    // "request_cancelled", so a caller can tell a cancellation from other errors without reading
    // the message text.
    inline const juce::Identifier code { "code" };
    inline const juce::Identifier offline { "offline" };
    inline const juce::Identifier success { "success" };
    inline const juce::Identifier error { "error" };
    inline const juce::Identifier type { "type" };
    inline const juce::Identifier data { "data" };

    // requests
    inline const juce::Identifier username { "username" };
    inline const juce::Identifier password { "password" };
    // ApiClient::fetchS3Resource takes the id as text and sends it as a JSON string, so an id such
    // as 42 travels as "42".
    inline const juce::Identifier productId { "product_id" };

    // token pair
    inline const juce::Identifier token { "token" };
    // A refresh answer must contain this key or AuthSessionController rejects the whole pair; only
    // its presence is tested there, not its value.
    inline const juce::Identifier expiresIn { "expires_in" };
    // Has to be non-empty text in a refresh answer. Its value also identifies a pair: the session
    // code compares it to find out whether the stored file has changed hands.
    inline const juce::Identifier refreshToken { "refresh_token" };
    // Required by presence alone, like expires_in: an answer with both tokens but without this key
    // does not replace the stored pair.
    inline const juce::Identifier refreshExpiresIn { "refresh_expires_in" };

    // user and billing
    inline const juce::Identifier billing { "billing" };
    inline const juce::Identifier firstName { "first_name" };
    inline const juce::Identifier lastName { "last_name" };
    inline const juce::Identifier userEmail { "user_email" };
    // A separate key from user_email above; looking up one never finds a value stored under the
    // other.
    inline const juce::Identifier email { "email" };
    inline const juce::Identifier phone { "phone" };

    // lists
    inline const juce::Identifier products { "products" };
    inline const juce::Identifier orders { "orders" };
    inline const juce::Identifier subscriptions { "subscriptions" };
    inline const juce::Identifier id { "id" };

    // product
    inline const juce::Identifier title { "title" };
    inline const juce::Identifier slug { "slug" };
    inline const juce::Identifier pluginName { "plugin_name" };
    inline const juce::Identifier price { "price" };
    inline const juce::Identifier priceUsd { "price_usd" };
    // The three price keys are independent properties, so a reader that finds one missing has to
    // choose its own fallback.
    inline const juce::Identifier priceEur { "price_eur" };
    inline const juce::Identifier stockStatus { "stock_status" };
    inline const juce::Identifier categories { "categories" };
    inline const juce::Identifier tileImage { "tile_image" };
    inline const juce::Identifier version { "version" };
    inline const juce::Identifier releaseNotes { "release_notes" };
    inline const juce::Identifier releaseDate { "release_date" };
    inline const juce::Identifier downloadSizeMb { "download_size_mb" };
    inline const juce::Identifier listed { "listed" };
    inline const juce::Identifier apiKeys { "api_keys" };
    inline const juce::Identifier downloadData { "download_data" };
    inline const juce::Identifier installedLocation { "installed_location" };
    inline const juce::Identifier downloadTitle { "download_title" };
    inline const juce::Identifier downloadCategory { "download_category" };
    inline const juce::Identifier primary { "primary" };
    inline const juce::Identifier secondary { "secondary" };
    inline const juce::Identifier tertiary { "tertiary" };
    inline const juce::Identifier operationSystem { "operation_system" };
    inline const juce::Identifier windows { "windows" };
    inline const juce::Identifier mac { "mac" };
    inline const juce::Identifier fileType { "file_type" };
    inline const juce::Identifier fileSize { "file_size" };
    inline const juce::Identifier s3Data { "s3_data" };
    inline const juce::Identifier provider { "provider" };
    inline const juce::Identifier bucket { "bucket" };
    inline const juce::Identifier object { "object" };
    inline const juce::Identifier filename { "filename" };
    inline const juce::Identifier downloadUrl { "download_url" };
    inline const juce::Identifier downloadUrlMac { "download_url_mac" };
    // Differs from the two keys above only by its suffix. Lookups match whole names, so
    // "download_url" does not find this property.
    inline const juce::Identifier downloadUrlWindows { "download_url_windows" };
    inline const juce::Identifier contentLocation { "content_location" };

    // orders
    inline const juce::Identifier orderId { "order_id" };
    inline const juce::Identifier total { "total" };
    inline const juce::Identifier currency { "currency" };
    inline const juce::Identifier dateCreated { "date_created" };
    // Singular, unlike the "products" list key; the two are not interchangeable.
    inline const juce::Identifier product { "product" };

    // subscriptions
    inline const juce::Identifier startDate { "start_date" };
    inline const juce::Identifier endDate { "end_date" };
    inline const juce::Identifier nextPayment { "next_payment" };
    inline const juce::Identifier lastPayment { "last_payment" };
    inline const juce::Identifier trialEnd { "trial_end" };
    inline const juce::Identifier cancelledDate { "cancelled_date" };
    inline const juce::Identifier paymentMethod { "payment_method" };
    inline const juce::Identifier paymentMethodTitle { "payment_method_title" };
    inline const juce::Identifier isRto { "is_rto" };
    // Distinct from "is_rto": a document may hold either key without the other.
    inline const juce::Identifier rto { "rto" };
} // namespace ApiIds

/** Product category names as the catalog sends them. */
namespace ProductCategories
{
    // Category names contain capitals and spaces and have to match exactly; "instruments" would
    // not equal this text.
    inline const juce::String instruments { "Instruments" };
    inline const juce::String soundExpansionPacks { "Sound Expansion Packs" };
    inline const juce::String presetPacks { "Preset Packs" };
} // namespace ProductCategories

/** Order and subscription status texts. */
namespace AccountStatus
{
    inline const juce::String registered { "registered" };
    // The text has a hyphen where the C++ name has a capital, as in "pending-cancel" and "on-hold"
    // below.
    inline const juce::String transferredIn { "transferred-in" };
    inline const juce::String trial { "trial" };
    inline const juce::String completed { "completed" };
    inline const juce::String nfr { "nfr" };
    inline const juce::String reward { "reward" };
    inline const juce::String cancelled { "cancelled" };
    inline const juce::String active { "active" };
    // Compare whole texts: a test for the prefix "pending" would also accept this status.
    inline const juce::String pendingCancel { "pending-cancel" };
    inline const juce::String onHold { "on-hold" };
    // Not the same text as "completed" above. Code that means to accept both has to compare with
    // both.
    inline const juce::String complete { "complete" };
    inline const juce::String paused { "paused" };
    inline const juce::String limited { "limited" };
    inline const juce::String pending { "pending" };
    inline const juce::String expired { "expired" };
    inline const juce::String trash { "trash" };
} // namespace AccountStatus

/** The name under which the product plug-in scan runs on the job pool. */
inline const juce::String fullPluginScanJobName { "FullPluginScan" };
} // namespace kestro::licensing
