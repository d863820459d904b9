-- The tables of Tavlora's cloud records on a PostgreSQL server shared by several users.
--
-- Run once per database by an administrator, as the role that is to own the tables (never as a
-- role a user syncs with: a table's owner may switch its row-level security off), either with
--     tavlora --cloud-setup postgresql://admin@server/database
-- or with
--     psql -v ON_ERROR_STOP=1 -d postgresql://admin@server/database -f CKPostgresSetup.sql
-- Running it again changes nothing but taking over tables that another role made, which a
-- version of Tavlora that made its tables itself left owned by the first user who synced.
--
-- Every role that may connect to the database may sync in it; each sees and changes only the
-- rows it owns. Which roles may connect is the administrator's choice (CONNECT on the
-- database, pg_hba.conf).

SET client_min_messages = warning;
BEGIN;

-- Two administrators setting up at once: the second waits for the first.
DO $$ BEGIN PERFORM pg_advisory_xact_lock(1667956737); END $$;

CREATE SCHEMA IF NOT EXISTS ck;
ALTER SCHEMA ck OWNER TO CURRENT_USER;
REVOKE ALL ON SCHEMA ck FROM PUBLIC;
GRANT USAGE ON SCHEMA ck TO PUBLIC;

CREATE TABLE IF NOT EXISTS ck.zones (id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    owner text NOT NULL DEFAULT current_user, container text NOT NULL, name text NOT NULL, epoch bigint NOT NULL,
    seq bigint NOT NULL, state bigint NOT NULL, UNIQUE (owner, container, name));
CREATE TABLE IF NOT EXISTS ck.records (owner text NOT NULL DEFAULT current_user, zone bigint NOT NULL,
    name text COLLATE "C" NOT NULL, type text NOT NULL, tag text NOT NULL, seq bigint NOT NULL,
    PRIMARY KEY (owner, zone, name));
CREATE INDEX IF NOT EXISTS records_by_seq ON ck.records (zone, seq);
CREATE TABLE IF NOT EXISTS ck.fields (owner text NOT NULL DEFAULT current_user, zone bigint NOT NULL,
    record text COLLATE "C" NOT NULL, key text NOT NULL, kind bigint NOT NULL, int_value bigint,
    real_value double precision, text_value text COLLATE "C", blob_value bytea, PRIMARY KEY (owner, zone, record, key));
CREATE INDEX IF NOT EXISTS fields_by_value ON ck.fields (zone, kind, text_value);
CREATE TABLE IF NOT EXISTS ck.tombstones (owner text NOT NULL DEFAULT current_user, zone bigint NOT NULL,
    name text NOT NULL, type text NOT NULL, seq bigint NOT NULL, PRIMARY KEY (owner, zone, name));
CREATE INDEX IF NOT EXISTS tombstones_by_seq ON ck.tombstones (zone, seq);
CREATE TABLE IF NOT EXISTS ck.assets (owner text NOT NULL DEFAULT current_user, hash text NOT NULL,
    data bytea NOT NULL, PRIMARY KEY (owner, hash));
CREATE TABLE IF NOT EXISTS ck.subscriptions (owner text NOT NULL DEFAULT current_user, container text NOT NULL,
    id text NOT NULL, record_type text NOT NULL, int_key text NOT NULL, int_bound bigint NOT NULL, zone_name text,
    options bigint NOT NULL, content_available bigint NOT NULL, alert_body text NOT NULL,
    PRIMARY KEY (owner, container, id));
CREATE TABLE IF NOT EXISTS ck.notifications (id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    owner text NOT NULL DEFAULT current_user, container text NOT NULL, subscription text NOT NULL,
    zone_name text NOT NULL, record text NOT NULL, reason bigint NOT NULL, origin text NOT NULL,
    created bigint NOT NULL);
CREATE INDEX IF NOT EXISTS notifications_by_age ON ck.notifications (created);
-- One row per user, locked by each of the user's writes: a lock that only the user's own
-- connections can see, and so only they can hold.
CREATE TABLE IF NOT EXISTS ck.writers (owner text PRIMARY KEY DEFAULT current_user);

-- Every role listens on one channel with an empty payload; what fired is read from the log,
-- where row-level security shows each role only its own.
CREATE OR REPLACE FUNCTION ck.announce_push() RETURNS trigger LANGUAGE plpgsql
    SET search_path = pg_catalog, pg_temp AS $$
BEGIN
    PERFORM pg_notify('ck_push', '');
    RETURN NULL;
END
$$;
ALTER FUNCTION ck.announce_push() OWNER TO CURRENT_USER;
REVOKE ALL ON FUNCTION ck.announce_push() FROM PUBLIC;
DROP TRIGGER IF EXISTS notifications_announce ON ck.notifications;
CREATE TRIGGER notifications_announce AFTER INSERT ON ck.notifications
    FOR EACH STATEMENT EXECUTE FUNCTION ck.announce_push();

DO $$
DECLARE
    owned text;
BEGIN
    FOREACH owned IN ARRAY ARRAY['zones', 'records', 'fields', 'tombstones', 'assets', 'subscriptions',
        'notifications', 'writers'] LOOP
        EXECUTE format('ALTER TABLE ck.%I OWNER TO CURRENT_USER', owned);
        -- Forced: the policy binds the tables' owner too.
        EXECUTE format('ALTER TABLE ck.%I ENABLE ROW LEVEL SECURITY', owned);
        EXECUTE format('ALTER TABLE ck.%I FORCE ROW LEVEL SECURITY', owned);
        EXECUTE format('DROP POLICY IF EXISTS owner_only ON ck.%I', owned);
        EXECUTE format('CREATE POLICY owner_only ON ck.%I USING (owner = current_user) '
            'WITH CHECK (owner = current_user)', owned);
        EXECUTE format('REVOKE ALL ON ck.%I FROM PUBLIC', owned);
        EXECUTE format('GRANT SELECT, INSERT, UPDATE, DELETE ON ck.%I TO PUBLIC', owned);
    END LOOP;
END
$$;
REVOKE ALL ON ALL SEQUENCES IN SCHEMA ck FROM PUBLIC;
GRANT USAGE ON ALL SEQUENCES IN SCHEMA ck TO PUBLIC;

COMMIT;
