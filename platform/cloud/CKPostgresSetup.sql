-- The tables of Tavlora's cloud records on a PostgreSQL server shared by several users.
--
-- Run once per database by an administrator, as the role that is to own the tables (never as a
-- role a user syncs with: a table's owner may switch its row-level security off), either with
--     tavlora --cloud-setup postgresql://admin@server/database
-- or with
--     psql -v ON_ERROR_STOP=1 -d postgresql://admin@server/database -f CKPostgresSetup.sql
-- Running it again changes nothing but taking over what an older set-up or an older version of
-- Tavlora made: tables that a version which made its tables itself left owned by the first user
-- who synced, and the rights an older set-up gave users to change the tables.
--
-- Every role that may connect to the database may sync in it; each sees and changes only the
-- rows it logged in as. Which roles may connect is the administrator's choice (CONNECT on the
-- database, pg_hba.conf).
--
-- Users read the tables and change them only through the functions below, which run with the
-- rights of the tables' owner and touch the rows of the role that logged in alone. A right to
-- change a table would also be a right to lock all of it (LOCK TABLE), and so to hold back
-- every other user's sync. The right to read allows a lock that only the administrator's own
-- changes of the tables wait for (ALTER TABLE, and this set-up); so that a set-up waiting for
-- such a lock does not hold every sync back behind it, it gives up after a few seconds, to be
-- run again.

SET client_min_messages = warning;
BEGIN;

-- Two administrators setting up at once: the second waits for the first.
DO $$ BEGIN PERFORM pg_advisory_xact_lock(1667956737); END $$;
SET LOCAL lock_timeout = '5s';

CREATE SCHEMA IF NOT EXISTS ck;
ALTER SCHEMA ck OWNER TO CURRENT_USER;
REVOKE ALL ON SCHEMA ck FROM PUBLIC;
GRANT USAGE ON SCHEMA ck TO PUBLIC;

CREATE TABLE IF NOT EXISTS ck.zones (id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    owner text NOT NULL, container text NOT NULL, name text NOT NULL, epoch bigint NOT NULL,
    seq bigint NOT NULL, state bigint NOT NULL, UNIQUE (owner, container, name));
CREATE TABLE IF NOT EXISTS ck.records (owner text NOT NULL, zone bigint NOT NULL,
    name text COLLATE "C" NOT NULL, type text NOT NULL, tag text NOT NULL, seq bigint NOT NULL,
    PRIMARY KEY (owner, zone, name));
CREATE INDEX IF NOT EXISTS records_by_seq ON ck.records (zone, seq);
CREATE TABLE IF NOT EXISTS ck.fields (owner text NOT NULL, zone bigint NOT NULL,
    record text COLLATE "C" NOT NULL, key text NOT NULL, kind bigint NOT NULL, int_value bigint,
    real_value double precision, text_value text COLLATE "C", blob_value bytea, PRIMARY KEY (owner, zone, record, key));
CREATE INDEX IF NOT EXISTS fields_by_value ON ck.fields (zone, kind, text_value);
CREATE TABLE IF NOT EXISTS ck.tombstones (owner text NOT NULL, zone bigint NOT NULL,
    name text NOT NULL, type text NOT NULL, seq bigint NOT NULL, PRIMARY KEY (owner, zone, name));
CREATE INDEX IF NOT EXISTS tombstones_by_seq ON ck.tombstones (zone, seq);
CREATE TABLE IF NOT EXISTS ck.assets (owner text NOT NULL, hash text NOT NULL,
    data bytea NOT NULL, PRIMARY KEY (owner, hash));
CREATE TABLE IF NOT EXISTS ck.subscriptions (owner text NOT NULL, container text NOT NULL,
    id text NOT NULL, record_type text NOT NULL, int_key text NOT NULL, int_bound bigint NOT NULL, zone_name text,
    options bigint NOT NULL, content_available bigint NOT NULL, alert_body text NOT NULL,
    PRIMARY KEY (owner, container, id));
CREATE TABLE IF NOT EXISTS ck.notifications (id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    owner text NOT NULL, container text NOT NULL, subscription text NOT NULL,
    zone_name text NOT NULL, record text NOT NULL, reason bigint NOT NULL, origin text NOT NULL,
    created bigint NOT NULL);
CREATE INDEX IF NOT EXISTS notifications_by_age ON ck.notifications (created);
-- One row per user, locked by each of the user's writes: a lock that only the user's own
-- connections can take.
CREATE TABLE IF NOT EXISTS ck.writers (owner text PRIMARY KEY);

-- Every role listens on one channel with an empty payload; what fired is read from the log,
-- where row-level security shows each role only its own.
CREATE OR REPLACE FUNCTION ck.announce_push() RETURNS trigger LANGUAGE plpgsql
    SET search_path = pg_catalog, pg_temp AS $$
BEGIN
    PERFORM pg_notify('ck_push', '');
    RETURN NULL;
END
$$;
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
        -- Forced: the policy binds the tables' owner too, and so the functions below (unless
        -- the owner is a superuser, which is why they name the user's rows themselves).
        EXECUTE format('ALTER TABLE ck.%I ENABLE ROW LEVEL SECURITY', owned);
        EXECUTE format('ALTER TABLE ck.%I FORCE ROW LEVEL SECURITY', owned);
        EXECUTE format('DROP POLICY IF EXISTS owner_only ON ck.%I', owned);
        -- The role that logged in, which a function running with its owner's rights still
        -- answers, and which no user can change within a session.
        EXECUTE format('CREATE POLICY owner_only ON ck.%I USING (owner = session_user) '
            'WITH CHECK (owner = session_user)', owned);
        EXECUTE format('REVOKE ALL ON ck.%I FROM PUBLIC', owned);
        IF owned <> 'writers' THEN
            EXECUTE format('GRANT SELECT ON ck.%I TO PUBLIC', owned);
        END IF;
    END LOOP;
END
$$;
REVOKE ALL ON ALL SEQUENCES IN SCHEMA ck FROM PUBLIC;

-- The changes a sync makes, one function each (see ck::detail::SqlConnection::Write). Each
-- names the rows of the role that logged in, whatever rows the arguments name, and takes its
-- arguments by number: their names are the columns'. In PL/pgSQL, whose statements keep their
-- plans for the session, where a function in SQL would plan them again at every call.
--
-- A zone is named by its number, which says nothing of whose it is: every function given one
-- first makes sure that it is a zone of the role that logged in, and refuses the call when it is
-- not, so that no user makes rows of their own under another user's zone, or learns anything
-- of it from a call that quietly does nothing.
CREATE OR REPLACE FUNCTION ck.own_zone(zone bigint) RETURNS void LANGUAGE plpgsql
    SET search_path = pg_catalog, pg_temp AS $$
BEGIN
    PERFORM 1 FROM ck.zones WHERE id = $1 AND owner = session_user;
    IF NOT FOUND THEN
        RAISE EXCEPTION 'zone % is not a zone of %', $1, session_user USING ERRCODE = 'insufficient_privilege';
    END IF;
END
$$;
CREATE OR REPLACE FUNCTION ck.lock_writer() RETURNS void LANGUAGE plpgsql SECURITY DEFINER
    SET search_path = pg_catalog, pg_temp AS $$
BEGIN
    PERFORM 1 FROM ck.writers WHERE owner = session_user FOR UPDATE;
    IF NOT FOUND THEN
        INSERT INTO ck.writers (owner) VALUES (session_user) ON CONFLICT (owner) DO NOTHING;
        PERFORM 1 FROM ck.writers WHERE owner = session_user FOR UPDATE;
    END IF;
END
$$;
CREATE OR REPLACE FUNCTION ck.lock_zone(zone bigint) RETURNS void LANGUAGE plpgsql SECURITY DEFINER
    SET search_path = pg_catalog, pg_temp AS $$
BEGIN
    PERFORM ck.own_zone($1);
    PERFORM 1 FROM ck.zones WHERE id = $1 AND owner = session_user FOR UPDATE;
END
$$;
CREATE OR REPLACE FUNCTION ck.add_zone(container text, name text, epoch bigint) RETURNS void LANGUAGE plpgsql
    SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
#variable_conflict use_column
BEGIN
    INSERT INTO ck.zones (owner, container, name, epoch, seq, state) VALUES (session_user, $1, $2, $3, 0, 0);
END
$$;
CREATE OR REPLACE FUNCTION ck.revive_zone(zone bigint) RETURNS void LANGUAGE plpgsql
    SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
#variable_conflict use_column
BEGIN
    PERFORM ck.own_zone($1);
    UPDATE ck.zones SET state = 0 WHERE id = $1 AND owner = session_user;
END
$$;
CREATE OR REPLACE FUNCTION ck.empty_zone(zone bigint, state bigint, epoch bigint, asset_kind bigint) RETURNS void
    LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
#variable_conflict use_column
BEGIN
    PERFORM ck.own_zone($1);
    DELETE FROM ck.fields WHERE zone = $1 AND owner = session_user;
    DELETE FROM ck.records WHERE zone = $1 AND owner = session_user;
    DELETE FROM ck.tombstones WHERE zone = $1 AND owner = session_user;
    UPDATE ck.zones SET state = $2, epoch = $3 WHERE id = $1 AND owner = session_user;
    DELETE FROM ck.assets a WHERE a.owner = session_user AND NOT EXISTS (SELECT 1 FROM ck.fields f
        WHERE f.owner = session_user AND f.kind = $4 AND f.text_value = a.hash);
END
$$;
CREATE OR REPLACE FUNCTION ck.set_zone_sequence(zone bigint, seq bigint) RETURNS void LANGUAGE plpgsql
    SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
#variable_conflict use_column
BEGIN
    PERFORM ck.own_zone($1);
    UPDATE ck.zones SET seq = $2 WHERE id = $1 AND owner = session_user;
END
$$;
CREATE OR REPLACE FUNCTION ck.save_record(zone bigint, name text, type text, tag text, seq bigint) RETURNS void
    LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
#variable_conflict use_column
BEGIN
    PERFORM ck.own_zone($1);
    DELETE FROM ck.fields WHERE owner = session_user AND zone = $1 AND record = $2;
    INSERT INTO ck.records (owner, zone, name, type, tag, seq) VALUES (session_user, $1, $2, $3, $4, $5)
        ON CONFLICT (owner, zone, name) DO UPDATE SET type = excluded.type, tag = excluded.tag, seq = excluded.seq;
    DELETE FROM ck.tombstones WHERE owner = session_user AND zone = $1 AND name = $2;
END
$$;
CREATE OR REPLACE FUNCTION ck.save_field(zone bigint, record text, key text, kind bigint, int_value bigint,
    real_value double precision, text_value text, blob_value bytea) RETURNS void LANGUAGE plpgsql SECURITY DEFINER
    SET search_path = pg_catalog, pg_temp AS $$
#variable_conflict use_column
BEGIN
    PERFORM ck.own_zone($1);
    INSERT INTO ck.fields (owner, zone, record, key, kind, int_value, real_value, text_value, blob_value)
        VALUES (session_user, $1, $2, $3, $4, $5, $6, $7, $8);
END
$$;
CREATE OR REPLACE FUNCTION ck.save_asset(hash text, data bytea) RETURNS void LANGUAGE plpgsql SECURITY DEFINER
    SET search_path = pg_catalog, pg_temp AS $$
#variable_conflict use_column
BEGIN
    INSERT INTO ck.assets (owner, hash, data) VALUES (session_user, $1, $2) ON CONFLICT DO NOTHING;
END
$$;
CREATE OR REPLACE FUNCTION ck.remove_record(zone bigint, name text, type text, seq bigint) RETURNS void
    LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
#variable_conflict use_column
BEGIN
    PERFORM ck.own_zone($1);
    DELETE FROM ck.fields WHERE owner = session_user AND zone = $1 AND record = $2;
    DELETE FROM ck.records WHERE owner = session_user AND zone = $1 AND name = $2;
    INSERT INTO ck.tombstones (owner, zone, name, type, seq) VALUES (session_user, $1, $2, $3, $4)
        ON CONFLICT (owner, zone, name) DO UPDATE SET type = excluded.type, seq = excluded.seq;
END
$$;
CREATE OR REPLACE FUNCTION ck.collect_asset(hash text, asset_kind bigint) RETURNS void LANGUAGE plpgsql
    SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
#variable_conflict use_column
BEGIN
    DELETE FROM ck.assets a WHERE a.owner = session_user AND a.hash = $1 AND NOT EXISTS (SELECT 1 FROM ck.fields f
        WHERE f.owner = session_user AND f.kind = $2 AND f.text_value = $1);
END
$$;
CREATE OR REPLACE FUNCTION ck.log_push(container text, subscription text, zone_name text, record text,
    reason bigint, origin text, created bigint) RETURNS void LANGUAGE plpgsql SECURITY DEFINER
    SET search_path = pg_catalog, pg_temp AS $$
#variable_conflict use_column
BEGIN
    INSERT INTO ck.notifications (owner, container, subscription, zone_name, record, reason, origin, created)
        VALUES (session_user, $1, $2, $3, $4, $5, $6, $7);
END
$$;
CREATE OR REPLACE FUNCTION ck.prune_pushes(created_before bigint) RETURNS void LANGUAGE plpgsql SECURITY DEFINER
    SET search_path = pg_catalog, pg_temp AS $$
#variable_conflict use_column
BEGIN
    DELETE FROM ck.notifications WHERE owner = session_user AND created < $1;
END
$$;
CREATE OR REPLACE FUNCTION ck.remove_subscription(container text, id text) RETURNS void LANGUAGE plpgsql
    SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
#variable_conflict use_column
BEGIN
    DELETE FROM ck.subscriptions WHERE owner = session_user AND container = $1 AND id = $2;
END
$$;
CREATE OR REPLACE FUNCTION ck.save_subscription(container text, id text, record_type text, int_key text,
    int_bound bigint, zone_name text, options bigint, content_available bigint, alert_body text) RETURNS void
    LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
#variable_conflict use_column
BEGIN
    INSERT INTO ck.subscriptions (owner, container, id, record_type, int_key, int_bound, zone_name, options,
        content_available, alert_body) VALUES (session_user, $1, $2, $3, $4, $5, $6, $7, $8, $9);
END
$$;

DO $$
DECLARE
    made regprocedure;
BEGIN
    FOR made IN SELECT p.oid FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace WHERE n.nspname = 'ck' LOOP
        EXECUTE format('ALTER FUNCTION %s OWNER TO CURRENT_USER', made);
        EXECUTE format('REVOKE ALL ON FUNCTION %s FROM PUBLIC', made);
    END LOOP;
END
$$;
GRANT EXECUTE ON FUNCTION ck.lock_writer(), ck.lock_zone(bigint), ck.add_zone(text, text, bigint),
    ck.revive_zone(bigint), ck.empty_zone(bigint, bigint, bigint, bigint), ck.set_zone_sequence(bigint, bigint),
    ck.save_record(bigint, text, text, text, bigint),
    ck.save_field(bigint, text, text, bigint, bigint, double precision, text, bytea), ck.save_asset(text, bytea),
    ck.remove_record(bigint, text, text, bigint), ck.collect_asset(text, bigint),
    ck.log_push(text, text, text, text, bigint, text, bigint), ck.prune_pushes(bigint),
    ck.remove_subscription(text, text), ck.save_subscription(text, text, text, text, bigint, text, bigint, bigint, text)
    TO PUBLIC;

COMMIT;
