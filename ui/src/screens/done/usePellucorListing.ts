import { useEffect, useState } from 'react';
import { backendApi } from '../../backend/api';
import type { ListedPellucor } from '../../backend/types';
import { base64ToBytes, saveFileDialog, writeFile } from '../../desktop/files';
import type { PellucorResult } from '../../progress/types';
import { failureText } from '../../util/errors';
import { useMounted } from '../../util/useMounted';
import { archiveFileName } from './fileName';

// The user's own result when the backend lists it; otherwise the first listed profile.
export function choosePellucor(list: ListedPellucor[], exportId: string | undefined): ListedPellucor | null {
  if (list.length === 0) return null;
  return list.find((p) => exportId !== undefined && p.pellucor_id === exportId) ?? list[0];
}

async function fetchArchive(url: string): Promise<Uint8Array> {
  const response = await fetch(url);
  if (!response.ok) throw new Error(`Failed to fetch pellucor: ${response.status}`);
  return new Uint8Array(await response.arrayBuffer());
}

export interface PellucorListing {
  loading: boolean;
  // The profile shown, or null when the backend lists none (or the list failed, or it was deleted).
  listed: ListedPellucor | null;
  // "Download failed: …" or "Delete failed: …"; cleared when either starts again.
  error: string | null;
  downloading: boolean;
  deleting: boolean;
  // Saves the profile's archive where the save dialog says; a cancelled dialog writes nothing.
  download(p: ListedPellucor): Promise<void>;
  // Resolves true once the backend deleted it and the listing shows none.
  remove(p: ListedPellucor): Promise<boolean>;
}

// The done screen's profile: listed once per showing, its archive saved, or deleted. The stored
// result is forgotten when it is the one deleted, whether or not the screen is still shown.
export function usePellucorListing(
  pellucorResult: PellucorResult | null,
  clearPellucorResult: () => void,
): PellucorListing {
  const [loading, setLoading] = useState(true);
  const [listed, setListed] = useState<ListedPellucor | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [downloading, setDownloading] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const mounted = useMounted();
  const exportId = pellucorResult?.exportId;

  useEffect(() => {
    let live = true;
    backendApi
      .listPellucors()
      .then((reply) => {
        const list = Array.isArray(reply?.pellucors) ? reply.pellucors : [];
        if (live) setListed(choosePellucor(list, exportId));
      })
      .catch(() => {
        if (live) setListed(null);
      })
      .finally(() => {
        if (live) setLoading(false);
      });
    return () => {
      live = false;
    };
    // Listed once per showing.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  async function download(p: ListedPellucor) {
    setError(null);
    setDownloading(true);
    try {
      // The archive in memory is used only when it is the shown profile's.
      const archive =
        pellucorResult?.pellucorZipB64 && pellucorResult.exportId === p.pellucor_id
          ? base64ToBytes(pellucorResult.pellucorZipB64)
          : await fetchArchive(await backendApi.downloadExport(p.pellucor_id));
      const path = await saveFileDialog('Save Knowledge Pellucor', archiveFileName(p.version), [
        { name: 'ZIP Archive', extensions: ['zip'] },
      ]);
      if (path) await writeFile(path, archive);
    } catch (e) {
      if (mounted.current) setError(`Download failed: ${failureText(e)}`);
    } finally {
      if (mounted.current) setDownloading(false);
    }
  }

  async function remove(p: ListedPellucor): Promise<boolean> {
    setError(null);
    setDeleting(true);
    try {
      await backendApi.deletePellucor(p.pellucor_id);
      if (pellucorResult?.exportId === p.pellucor_id) clearPellucorResult();
      if (mounted.current) setListed(null);
      return true;
    } catch (e) {
      if (mounted.current) setError(`Delete failed: ${failureText(e)}`);
      return false;
    } finally {
      if (mounted.current) setDeleting(false);
    }
  }

  return { loading, listed, error, downloading, deleting, download, remove };
}
